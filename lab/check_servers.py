"""Kernel-side checks of the lab's servers, run in the client namespace.

DNS, TIME, POP3 (plain, STLS on 110 and implicit TLS on 995, each checked
against the lab's CA and the server's name), NTP and BOOTP.

Each check prints one line, "ok" or "FAIL", so that a failure of the stack
can be told apart from a server that is not working. Exit status: the
number of failed checks (0 when every server answers as expected).
"""
import hashlib
import os
import poplib
import random
import socket
import ssl
import struct
import subprocess
import sys
import time

LAB = os.environ.get("LAB_ADDR", "198.51.100.1")
DOMAIN = os.environ.get("LAB_DOMAIN", "zepnet.test")
TLS_DIR = os.environ.get("LAB_TLS_DIR", "/tmp/zepnet-lab/tls")
TLS_NAME = os.environ.get("LAB_POP_TLS_NAME", f"mail.{DOMAIN}")
WRONG_NAME = os.environ.get("LAB_POP_WRONG_NAME", f"wrong.{DOMAIN}")
STANDIN_NAME = os.environ.get("LAB_STANDIN_NAME", f"standin.{DOMAIN}")
NTP = os.environ.get("LAB_NTP_ADDR", LAB)
failures = 0


def report(name, good, detail=""):
    global failures
    if not good:
        failures += 1
    print(f"{'ok  ' if good else 'FAIL'} {name}{': ' + detail if detail else ''}")


def check_pop3():
    try:
        pop = poplib.POP3(LAB, 110, timeout=5)
        greeting = pop.getwelcome().decode()
        pop.user("alice")
        pop.pass_(os.environ["ALICE_PASSWORD"])
        count, size = pop.stat()
        pop.quit()
        report("POP3 login as alice", True, f"{greeting!r}, {count} messages, {size} bytes")
    except Exception as error:  # any failure is the finding
        report("POP3 login as alice", False, repr(error))


def tls_context(cafile):
    context = ssl.create_default_context(cafile=cafile)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context


def pop3_login(pop):
    pop.user("alice")
    pop.pass_(os.environ["ALICE_PASSWORD"])
    count, _ = pop.stat()
    pop.quit()
    return count


def check_pop3_tls():
    """Port 995 with TLS from the first byte, and STLS on port 110. The
    client connects by address and checks the certificate for the name."""
    cafile = os.path.join(TLS_DIR, "ca.pem")
    try:
        pin = open(os.path.join(TLS_DIR, "server.sha256")).read().strip()
        context = tls_context(cafile)
        with socket.create_connection((LAB, 995), timeout=5) as raw:
            with context.wrap_socket(raw, server_hostname=TLS_NAME) as tls:
                der = tls.getpeercert(binary_form=True)
                version = tls.version()
                greeting = tls.recv(512)
        digest = hashlib.sha256(der).hexdigest().upper()
        fingerprint = ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))
        good = greeting.startswith(b"+OK") and fingerprint == pin
        report(f"POP3S on port 995 as {TLS_NAME}", good,
               f"{version}, {greeting.strip()!r}, fingerprint {'as in' if fingerprint == pin else 'NOT as in'} server.sha256")
    except Exception as error:
        report(f"POP3S on port 995 as {TLS_NAME}", False, repr(error))
    try:
        pop = poplib.POP3(LAB, 110, timeout=5)
        offered = "STLS" in pop.capa()
        pop.host = TLS_NAME  # the name the certificate is checked for
        pop.stls(tls_context(cafile))
        count = pop3_login(pop)
        report("POP3 STLS on port 110, then login as alice", offered, f"STLS offered, {count} messages")
    except Exception as error:
        report("POP3 STLS on port 110, then login as alice", False, repr(error))
    # What the TLS tests rely on: each of these must be refused.
    refusals = [
        (f"POP3S refused as {WRONG_NAME} (not in the certificate)", WRONG_NAME, cafile),
        ("POP3S refused without the lab's CA", TLS_NAME, None),
    ]
    for name, host, ca in refusals:
        try:
            with socket.create_connection((LAB, 995), timeout=5) as raw:
                with tls_context(ca).wrap_socket(raw, server_hostname=host):
                    pass
            report(name, False, "the handshake succeeded")
        except ssl.SSLCertVerificationError as error:
            report(name, True, error.verify_message)
        except Exception as error:
            report(name, False, repr(error))
    # The stand-ins' certificates: expired.pem is refused for being expired.
    for leaf, expect in (("standin.pem", None), ("expired.pem", "certificate has expired")):
        got = verify_offline(os.path.join(TLS_DIR, leaf), cafile)
        report(f"certificate {leaf}", got == expect, got or "valid")


def verify_offline(leaf, cafile):
    """Verifies a certificate file against the CA with openssl; returns None
    when it is valid, else openssl's reason."""
    out = subprocess.run(["openssl", "verify", "-CAfile", cafile, leaf],
                         capture_output=True, text=True)
    if out.returncode == 0:
        return None
    for line in out.stdout.splitlines() + out.stderr.splitlines():
        if "lookup:" in line:
            return line.split("lookup:", 1)[1].strip()
    return (out.stdout + out.stderr).strip()


def check_ntp():
    """One SNTP request (RFC 4330, client mode, version 4) to the lab's
    chronyd: the answer is mode 4, stratum 8, echoes our transmit time and
    agrees with this machine's clock."""
    name = f"NTP on {NTP} port 123"
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(3)
            t1 = time.time()
            stamp = struct.pack("!II", int(t1) + 2208988800, random.randrange(1 << 32))
            s.sendto(bytes([0x23]) + bytes(39) + stamp, (NTP, 123))
            reply = s.recv(512)
            t4 = time.time()
        li, mode, stratum = reply[0] >> 6, reply[0] & 7, reply[1]
        seconds, fraction = struct.unpack("!II", reply[40:48])
        t3 = seconds - 2208988800 + fraction / 2 ** 32
        offset = t3 - (t1 + t4) / 2
        good = (mode == 4 and stratum == 8 and li != 3 and reply[24:32] == stamp
                and abs(offset) < 1)
        report(name, good, f"mode {mode}, stratum {stratum}, LI {li}, offset {offset:+.4f} s")
    except Exception as error:
        report(name, False, repr(error))


def check_time():
    try:
        with socket.create_connection((LAB, 37), timeout=5) as s:
            data = b""
            while len(data) < 4:
                chunk = s.recv(4 - len(data))
                if not chunk:
                    break
                data += chunk
        value = struct.unpack("!I", data)[0]
        offset = value - 2208988800 - time.time()
        report("TIME on port 37", abs(offset) < 2, f"{value} (offset {offset:+.1f} s)")
    except Exception as error:
        report("TIME on port 37", False, repr(error))


def dns_query(name, qtype=1):
    ident = random.randrange(65536)
    question = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    packet = struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", qtype, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(3)
        s.sendto(packet, (LAB, 53))
        reply = s.recv(1500)
    rid, flags, _, ancount, _, _ = struct.unpack("!HHHHHH", reply[:12])
    if rid != ident:
        raise ValueError("wrong id")
    # Walk the answers: skip the question, then collect A and CNAME records.
    pos = 12 + len(question) + 4
    records = []
    for _ in range(ancount):
        while reply[pos] != 0 and reply[pos] < 0xC0:
            pos += reply[pos] + 1
        pos += 2 if reply[pos] >= 0xC0 else 1
        rtype, _, _, rdlen = struct.unpack("!HHIH", reply[pos:pos + 10])
        data = reply[pos + 10:pos + 10 + rdlen]
        if rtype == 1:
            records.append(socket.inet_ntoa(data))
        elif rtype == 5:
            records.append("CNAME")
        pos += 10 + rdlen
    return flags & 0xF, records


def check_dns():
    cases = [
        (f"time.{DOMAIN}", 0, [LAB]),
        (f"mail.{DOMAIN}", 0, [LAB]),
        (TLS_NAME, 0, [LAB]),
        (WRONG_NAME, 0, [LAB]),
        (STANDIN_NAME, 0, [os.environ.get("LAB_CLIENT_ADDR", "198.51.100.20")]),
        (f"pop.{DOMAIN}", 0, ["CNAME", LAB]),
        (f"pc1.{DOMAIN}", 0, [os.environ.get("PC1_IP", "198.51.100.11")]),
        (f"pc2.{DOMAIN}", 0, [os.environ.get("PC2_IP", "198.51.100.12")]),
        (f"nosuch.{DOMAIN}", 3, []),
    ]
    for name, rcode, records in dict((case[0], case) for case in cases).values():
        try:
            got_rcode, got = dns_query(name)
            report(f"DNS {name}", (got_rcode, got) == (rcode, records), f"rcode {got_rcode}, {got}")
        except Exception as error:
            report(f"DNS {name}", False, repr(error))


def check_bootp(mac_text, expected_ip):
    """A BOOTP request in the name of a stack's Ethernet address."""
    mac = bytes(int(x, 16) for x in mac_text.split(":"))
    xid = random.randrange(1 << 32)
    request = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0x8000,
                          bytes(4), bytes(4), bytes(4), bytes(4), mac, b"", b"")
    request += bytes([99, 130, 83, 99, 255]) + bytes(59)
    name = f"BOOTP for {mac_text}"
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            # No routes in the namespace: the broadcast leaves by the veth.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"vclient0")
            s.bind(("0.0.0.0", 68))
            s.settimeout(3)
            s.sendto(request, ("255.255.255.255", 67))
            deadline = time.time() + 3
            while time.time() < deadline:
                reply = s.recv(1500)
                if len(reply) >= 236 and reply[0] == 2 and struct.unpack("!I", reply[4:8])[0] == xid:
                    offered = socket.inet_ntoa(reply[16:20])
                    report(name, offered == expected_ip, f"offered {offered}, {len(reply)} bytes")
                    return
        report(name, False, "no reply")
    except Exception as error:
        report(name, False, repr(error))


check_dns()
check_time()
check_pop3()
check_pop3_tls()
check_ntp()
check_bootp(os.environ.get("PC1_MAC", "02:5a:00:00:00:11"), os.environ.get("PC1_IP", "198.51.100.11"))
sys.exit(failures)
