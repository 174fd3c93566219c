"""Kernel-side checks of the lab's servers, run in the client namespace.

Each check prints one line, "ok" or "FAIL", so that a failure of the stack
can be told apart from a server that is not working. Exit status: the
number of failed checks (0 when every server answers as expected).
"""
import os
import poplib
import random
import socket
import struct
import sys
import time

LAB = os.environ.get("LAB_ADDR", "198.51.100.1")
DOMAIN = os.environ.get("LAB_DOMAIN", "zepnet.test")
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
        (f"pop.{DOMAIN}", 0, ["CNAME", LAB]),
        (f"pc1.{DOMAIN}", 0, [os.environ.get("PC1_IP", "198.51.100.11")]),
        (f"pc2.{DOMAIN}", 0, [os.environ.get("PC2_IP", "198.51.100.12")]),
        (f"nosuch.{DOMAIN}", 3, []),
    ]
    for name, rcode, records in cases:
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
check_bootp(os.environ.get("PC1_MAC", "02:5a:00:00:00:11"), os.environ.get("PC1_IP", "198.51.100.11"))
sys.exit(failures)
