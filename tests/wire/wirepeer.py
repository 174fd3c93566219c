"""A wire-level test peer: Ethernet frames built by hand and sent into the
stack over a TAP device, and the stack's frames read back and taken apart.

The test runs inside its own network namespace (see run.sh). The kernel
side of the TAP device has no IPv4 address there and answers nothing: the
peer is an invented station (PEER_MAC, PEER_IP) that exists only in the
frames this module writes. Frames the stack sends to PEER_MAC are "for
another host" as far as the kernel is concerned, so it drops them, and an
AF_PACKET socket bound to the device sees every frame on the wire.
"""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

# Ended from outside (a time limit): unwind, so that every stack started
# here is ended by its PID on the way out.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

DEV = os.environ.get("WIRE_DEV", "zw0")
BUILD = os.environ.get("ZEPNET_BUILD", "build")

STACK_MAC = bytes.fromhex("025a00000002")
PEER_MAC = bytes.fromhex("020000000001")
OTHER_MAC = bytes.fromhex("020000000077")
BROADCAST = b"\xff" * 6
STACK_IP = "198.51.100.2"
PEER_IP = "198.51.100.1"

ETH_IP = 0x0800
ETH_ARP = 0x0806
PACKET_OUTGOING = 4
SO_TIMESTAMPNS = 35

FIN, SYN, RST, PSH, ACK = 0x01, 0x02, 0x04, 0x08, 0x10


def ip_bytes(text):
    return socket.inet_aton(text)


def ip_add(text, n):
    return socket.inet_ntoa(struct.pack("!I", struct.unpack("!I", ip_bytes(text))[0] + n))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


# ---------------------------------------------------------------- building


def eth(payload, kind=ETH_IP, dst=STACK_MAC, src=PEER_MAC):
    frame = dst + src + struct.pack("!H", kind) + payload
    return frame + b"\0" * max(0, 60 - len(frame))


def arp(op, sender_ip, target_ip, sender_mac=PEER_MAC, target_mac=b"\0" * 6, hwtype=1):
    return struct.pack("!HHBBH", hwtype, ETH_IP, 6, 4, op) + sender_mac + ip_bytes(sender_ip) + \
        target_mac + ip_bytes(target_ip)


_ident = [0]


def ipv4(proto, payload, src=PEER_IP, dst=STACK_IP, ttl=64, ident=None, frag=0, options=b"",
         ihl=None, total=None, bad_checksum=False):
    if ident is None:
        # Counting up, as a real sender's identification does.
        _ident[0] = (_ident[0] + 1) & 0xFFFF
        ident = _ident[0]
    words = (20 + len(options)) // 4 if ihl is None else ihl
    length = 20 + len(options) + len(payload) if total is None else total
    header = struct.pack("!BBHHHBBH4s4s", 0x40 | words, 0, length, ident, frag, ttl, proto, 0,
                         ip_bytes(src), ip_bytes(dst)) + options
    sum_ = checksum(header)
    if bad_checksum:
        sum_ ^= 0x5555
    return header[:10] + struct.pack("!H", sum_) + header[12:] + payload


def icmp(kind, code, rest, data=b"", bad_checksum=False):
    message = struct.pack("!BBH", kind, code, 0) + rest + data
    sum_ = checksum(message) ^ (0x1111 if bad_checksum else 0)
    return message[:2] + struct.pack("!H", sum_) + message[4:]


def pseudo(src, dst, proto, length):
    return ip_bytes(src) + ip_bytes(dst) + struct.pack("!BBH", 0, proto, length)


def udp(sport, dport, data, src=PEER_IP, dst=STACK_IP, length=None, csum="good"):
    """csum: "good", "bad" or "none" (field 0)."""
    size = 8 + len(data) if length is None else length
    segment = struct.pack("!HHHH", sport, dport, size, 0) + data
    if csum == "none":
        value = 0
    else:
        value = checksum(pseudo(src, dst, 17, len(segment)) + segment) or 0xFFFF
        if csum == "bad":
            value ^= 0x0F0F
    return segment[:6] + struct.pack("!H", value) + segment[8:]


def mss_option(value):
    return struct.pack("!BBH", 2, 4, value)


def tcp(sport, dport, seq, ack, flags, data=b"", window=8192, options=b"", src=PEER_IP,
        dst=STACK_IP, bad_checksum=False):
    options += b"\0" * (-len(options) % 4)
    offset = (20 + len(options)) // 4
    segment = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF,
                          offset << 4, flags, window, 0, 0) + options + data
    value = checksum(pseudo(src, dst, 6, len(segment)) + segment) ^ (0x2222 if bad_checksum else 0)
    return segment[:16] + struct.pack("!H", value) + segment[18:]


def tcp_frame(sport, dport, seq, ack, flags, data=b"", **fields):
    ip_fields = {k: fields.pop(k) for k in ("dst", "src") if k in fields}
    return eth(ipv4(6, tcp(sport, dport, seq, ack, flags, data, **fields, **ip_fields), **ip_fields))


# ---------------------------------------------------------------- parsing


class Frame:
    """One frame from the stack, taken apart as far as it goes."""

    def __init__(self, raw, when):
        # when: the kernel's receive time, in seconds of the real-time clock.
        self.raw, self.when = raw, when
        self.dst, self.src = raw[0:6], raw[6:12]
        self.kind = struct.unpack("!H", raw[12:14])[0]
        self.arp = self.ip = self.icmp = self.udp = self.tcp = None
        body = raw[14:]
        if self.kind == ETH_ARP and len(body) >= 28:
            f = struct.unpack("!HHBBH6s4s6s4s", body[:28])
            self.arp = dict(hwtype=f[0], op=f[4], sha=f[5], spa=socket.inet_ntoa(f[6]),
                            tha=f[7], tpa=socket.inet_ntoa(f[8]))
        elif self.kind == ETH_IP and len(body) >= 20:
            ihl = (body[0] & 15) * 4
            total = struct.unpack("!H", body[2:4])[0]
            self.ip = dict(ihl=ihl, total=total, ident=struct.unpack("!H", body[4:6])[0],
                           ttl=body[8], proto=body[9], src=socket.inet_ntoa(body[12:16]),
                           dst=socket.inet_ntoa(body[16:20]),
                           header_ok=checksum(body[:ihl]) == 0)
            payload = body[ihl:total]
            self.ip_payload = payload
            if body[9] == 1 and len(payload) >= 8:
                self.icmp = dict(type=payload[0], code=payload[1], rest=payload[4:8],
                                 data=payload[8:], ok=checksum(payload) == 0)
            elif body[9] == 17 and len(payload) >= 8:
                sport, dport, length, value = struct.unpack("!HHHH", payload[:8])
                ok = value == 0 or checksum(pseudo(self.ip["src"], self.ip["dst"], 17, len(payload))
                                            + payload) == 0
                self.udp = dict(sport=sport, dport=dport, length=length, data=payload[8:length],
                                ok=ok)
            elif body[9] == 6 and len(payload) >= 20:
                sport, dport, seq, ack, offset, flags, window = struct.unpack("!HHIIBBH", payload[:16])
                header = (offset >> 4) * 4
                options = payload[20:header]
                mss = None
                if len(options) >= 4 and options[0] == 2 and options[1] == 4:
                    mss = struct.unpack("!H", options[2:4])[0]
                self.tcp = dict(sport=sport, dport=dport, seq=seq, ack=ack, flags=flags,
                                window=window, mss=mss, data=payload[header:],
                                ok=checksum(pseudo(self.ip["src"], self.ip["dst"], 6, len(payload))
                                            + payload) == 0)

    def __repr__(self):
        if self.tcp:
            t = self.tcp
            return "tcp %d>%d seq=%d ack=%d flags=%#x win=%d len=%d" % (
                t["sport"], t["dport"], t["seq"], t["ack"], t["flags"], t["window"], len(t["data"]))
        if self.arp:
            return "arp op=%d %s asks/tells %s" % (self.arp["op"], self.arp["spa"], self.arp["tpa"])
        if self.icmp:
            return "icmp type=%d code=%d" % (self.icmp["type"], self.icmp["code"])
        if self.udp:
            return "udp %d>%d %r" % (self.udp["sport"], self.udp["dport"], self.udp["data"][:40])
        return "frame type %#06x to %s" % (self.kind, self.dst.hex())


# ---------------------------------------------------------------- the wire


class Wire:
    """The peer's end of the TAP device. ARP requests for the peer's own
    address are answered as they pass by, with the station address in
    answer_mac (None: not answered)."""

    def __init__(self, dev=DEV):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind((dev, 0))
        # The kernel's receive time of each frame: timing checks then do not
        # depend on how promptly this process gets to read it.
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.answer_mac = PEER_MAC
        self.answer_ip = PEER_IP

    def send(self, frame):
        self.sock.send(frame)

    def _read(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not ready:
            return None
        raw, ancillary, _, address = self.sock.recvmsg(65535, 64)
        if address[2] == PACKET_OUTGOING:
            return False
        when = time.time()
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                seconds, nanos = struct.unpack("qq", value[:16])
                when = seconds + nanos / 1e9
        frame = Frame(raw, when)
        a = frame.arp
        if a and a["op"] == 1 and a["tpa"] == self.answer_ip and self.answer_mac is not None:
            self.send(eth(arp(2, self.answer_ip, a["spa"], self.answer_mac, a["sha"]), ETH_ARP,
                          dst=a["sha"], src=self.answer_mac))
        return frame

    def next(self, timeout, match=lambda f: True):
        """The first frame from the stack that match accepts, or None."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            frame = self._read(left)
            if frame is None:
                return None
            if frame and match(frame):
                return frame

    def collect(self, seconds, match=lambda f: True, limit=10000):
        """Every frame that match accepts over the given time (bounded in count)."""
        end = time.monotonic() + seconds
        found = []
        while len(found) < limit:
            frame = self.next(end - time.monotonic(), match)
            if frame is None:
                break
            found.append(frame)
        return found

    def drain(self, seconds=0.05):
        self.collect(seconds)


def any_from_stack(frame):
    return frame.src == STACK_MAC


def is_tcp(frame):
    return frame.tcp is not None


# ---------------------------------------------------------------- the stack


class Stack:
    """One run of a test tool (tests/probe_*) over the TAP device, with its
    own configuration directory. Ended by its PID when the test is done."""

    def __init__(self, tool, args, config="", mac=STACK_MAC):
        self.dir = tempfile.mkdtemp(prefix="zepnet-wire-")
        with open(os.path.join(self.dir, "ZEPNET.CFG"), "w") as f:
            f.write("MY_IP = %s\nNETMASK = 255.255.255.0\n%s\n" % (STACK_IP, config))
        env = dict(os.environ, ZEPNET_CFG=self.dir, ZEPNET_CONSOLE=os.path.join(self.dir, "console"),
                   ZEPNET_PKTDRV="tap:%s,mac=%s" % (DEV, ":".join("%02x" % b for b in mac)))
        self.out_path = os.path.join(self.dir, "out")
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen([os.path.join(BUILD, "tests", tool)] + [str(a) for a in args],
                                     env=env, stdout=self.out, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def _pause(self, wire):
        # Frames keep being read meanwhile, so the stack's ARP requests for
        # the peer are answered.
        if wire is not None:
            wire.next(0.02, lambda f: False)
        else:
            time.sleep(0.02)

    def wait_line(self, prefix, seconds=5, wire=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for line in self.output().splitlines():
                if line.startswith(prefix):
                    return line
            if self.proc.poll() is not None:
                break
            self._pause(wire)
        return None

    def wait(self, seconds, wire=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.proc.poll() is None:
            self._pause(wire)
        return self.proc.poll()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_until_up(wire, seconds=5):
    """Asks the stack for its address until it answers (it then polls)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        wire.send(eth(arp(1, PEER_IP, STACK_IP), ETH_ARP, dst=BROADCAST))
        if wire.next(0.1, lambda f: f.arp and f.arp["op"] == 2 and f.arp["spa"] == STACK_IP):
            wire.drain()
            return True
    return False


# ---------------------------------------------------------------- results


class Results:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok   - %s" % name, flush=True)
        else:
            self.failed += 1
            print("FAIL - %s%s" % (name, (": " + str(detail)) if detail != "" else ""), flush=True)
        return ok

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed), flush=True)
        sys.exit(1 if self.failed else 0)
