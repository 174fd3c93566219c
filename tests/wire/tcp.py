"""TCP on the wire: the peer's side of each connection is played with
hand-built segments over a TAP device, against the stack run by probe_tcp
(listening, or connecting to the peer)."""

import os
import shutil
import struct
import tempfile
import time

from wirepeer import (ACK, FIN, PEER_IP, RST, STACK_IP, SYN, Results, Stack, Wire, eth, icmp,
                      ip_add, ipv4, mss_option, tcp_frame, wait_until_up)

STACK_PORT = 7000
CLOSED_PORT = 7009
PEER_PORT = 7001
SETTING_MSS = 1400

r = Results()
wire = Wire()
scratch = tempfile.mkdtemp(prefix="zepnet-wire-tcp-")
next_port = [41000]


def fresh_port():
    next_port[0] += 1
    return next_port[0]


def data_file(size, tag):
    path = os.path.join(scratch, tag + ".bin")
    payload = bytes((i * 7 + i // 251) & 0xFF for i in range(size))
    with open(path, "wb") as f:
        f.write(payload)
    return path, payload


def diff(a, b):
    return (a - b + 2**31) % 2**32 - 2**31


class Conn:
    """The peer's end of one connection."""

    def __init__(self, peer_port, stack_port, iss):
        self.peer_port, self.stack_port = peer_port, stack_port
        self.snd_nxt = iss
        self.rcv_nxt = None
        self.edge = None          # the right edge of the window we offered
        self.violations = []      # data sent beyond that edge

    def match(self, frame):
        t = frame.tcp
        return t is not None and t["sport"] == self.stack_port and t["dport"] == self.peer_port

    def send(self, flags, data=b"", seq=None, ack=None, window=8192, options=b"", bad=False):
        ack = self.rcv_nxt if ack is None else ack
        seq = self.snd_nxt if seq is None else seq
        wire.send(tcp_frame(self.peer_port, self.stack_port, seq, ack or 0, flags, data, window=window,
                            options=options, bad_checksum=bad))
        if flags & ACK and ack is not None:
            edge = (ack + window) % 2**32
            if self.edge is None or diff(edge, self.edge) > 0:
                self.edge = edge

    def next(self, seconds):
        frame = wire.next(seconds, self.match)
        if frame is not None and frame.tcp["data"] and self.edge is not None:
            t = frame.tcp
            beyond = diff((t["seq"] + len(t["data"])) % 2**32, self.edge)
            # A closed window may be probed with one byte.
            if beyond > (1 if len(t["data"]) == 1 else 0):
                self.violations.append(frame)
        return frame

    def wait_ack(self, value, seconds=1):
        """The first segment from the stack that acknowledges value, or None."""
        end = time.monotonic() + seconds
        while True:
            frame = self.next(end - time.monotonic())
            if frame is None or diff(frame.tcp["ack"], value) >= 0:
                return frame

    def send_data(self, payload, size, window, seconds=1):
        """Sends payload in segments of size bytes within the window the stack
        offers, each once; returns the offsets of segments not acknowledged."""
        for start in range(0, len(payload), size):
            piece = payload[start:start + size]
            end = time.monotonic() + seconds
            while window < len(piece) and time.monotonic() < end:
                update = self.next(end - time.monotonic())
                if update is not None:
                    window = update.tcp["window"]
            self.send(ACK, piece)
            self.snd_nxt += len(piece)
            answer = self.wait_ack(self.snd_nxt, seconds)
            if answer is None:
                return [start]
            window = answer.tcp["window"]
        return []

    def receive(self, want=None, window=lambda taken: 8192, seconds=5, take=True):
        """Takes the stack's data in order, acknowledging each segment, until
        its FIN (or want bytes, or the time is up). Returns (data, fin, frames)."""
        data, fin, frames = bytearray(), False, []
        end = time.monotonic() + seconds
        while time.monotonic() < end and len(frames) < 5000:
            frame = self.next(end - time.monotonic())
            if frame is None:
                break
            frames.append(frame)
            t = frame.tcp
            if t["flags"] & RST:
                break
            offset = diff(t["seq"], self.rcv_nxt)
            payload = t["data"]
            if take and offset <= 0 and len(payload) > -offset:
                fresh = payload[-offset:]
                data += fresh
                self.rcv_nxt = (self.rcv_nxt + len(fresh)) % 2**32
            if take and t["flags"] & FIN and (t["seq"] + len(payload)) % 2**32 == self.rcv_nxt:
                self.rcv_nxt = (self.rcv_nxt + 1) % 2**32
                fin = True
            if payload or t["flags"] & FIN:
                self.send(ACK, window=window(len(data)))
            if fin or (want is not None and len(data) >= want):
                break
        return bytes(data), fin, frames


def open_to_listener(mss=1000, window=8192, iss=100000):
    """Active open from the peer to the stack's listener; returns (conn, SYN|ACK)."""
    conn = Conn(fresh_port(), STACK_PORT, iss)
    options = mss_option(mss) if mss is not None else b""
    conn.send(SYN, window=window, options=options)
    synack = wire.next(2, lambda f: conn.match(f) and f.tcp["flags"] & SYN)
    if synack is None:
        return conn, None
    conn.snd_nxt += 1
    conn.rcv_nxt = (synack.tcp["seq"] + 1) % 2**32
    conn.send(ACK, window=window)
    return conn, synack


def accept_from_stack(mss=1460, window=8192, iss=500000):
    """Waits for the stack's SYN and answers it; returns (conn, SYN, its ACK)."""
    syn = wire.next(6, lambda f: f.tcp is not None and f.tcp["dport"] == PEER_PORT and
                    f.tcp["flags"] & SYN)
    if syn is None:
        return None, None, None
    conn = Conn(PEER_PORT, syn.tcp["sport"], iss)
    conn.rcv_nxt = (syn.tcp["seq"] + 1) % 2**32
    options = mss_option(mss) if mss is not None else b""
    conn.send(SYN | ACK, window=window, options=options)
    conn.snd_nxt += 1
    ack = conn.next(2)
    return conn, syn, ack


def listener(args, seconds=10):
    stack = Stack("probe_tcp", ["listen", STACK_PORT] + args + ["timeout", seconds])
    if stack.wait_line("listening", 5) is None or not wait_until_up(wire):
        r.check("the stack listened", False, stack.output())
    return stack


def finish_close(conn, stack, name):
    """After the stack's FIN has been taken: the peer's FIN, and the stack's
    own account of an orderly close."""
    conn.send(FIN | ACK)
    conn.snd_nxt += 1
    status = stack.wait(5, wire)
    r.check(name + ": the stack reports an orderly close",
            status == 0 and "closed status 0" in stack.output(), (status, stack.output()))


isns = []

# ------------------------------------------------------------------ handshake, data in, closed ports
stack = listener(["recv-file", os.path.join(scratch, "in.bin"), "count", 3000])
try:
    # Segments for no connection: (name, address, port, flags, seq, ack, and of
    # the reset expected: flags or None for silence, seq, ack or None for any)
    other = ip_add(STACK_IP, 1)
    closed_cases = [
        ("SYN to a closed port draws RST|ACK", STACK_IP, CLOSED_PORT, SYN, 5000, 0, RST | ACK, 0, 5001),
        ("ACK to a closed port draws a reset at its ack", STACK_IP, CLOSED_PORT, ACK, 6000, 777777,
         RST, 777777, None),
        ("RST to a closed port draws nothing", STACK_IP, CLOSED_PORT, RST, 7000, 0, None, None, None),
        ("SYN for another address draws nothing", other, STACK_PORT, SYN, 8000, 0, None, None, None),
    ]
    for name, address, port, flags, seq, ack, want_flags, want_seq, want_ack in closed_cases:
        time.sleep(0.2)  # resets are rate-limited to one every two ticks
        wire.send(tcp_frame(45000, port, seq, ack, flags, dst=address))
        got = wire.next(0.5, lambda f: f.tcp is not None and f.tcp["dport"] == 45000)
        if want_flags is None:
            r.check(name, got is None, got)
            continue
        t = got.tcp if got else {}
        r.check(name, got is not None and t["flags"] == want_flags and t["seq"] == want_seq and
                (want_ack is None or t["ack"] == want_ack) and t["ok"], got)

    conn, synack = open_to_listener(mss=1000)
    t = synack.tcp if synack else {}
    r.check("passive open: SYN|ACK acknowledges the SYN and offers an MSS",
            synack is not None and t["flags"] == SYN | ACK and t["ack"] == 100001 and
            t["mss"] is not None and 536 <= t["mss"] <= SETTING_MSS and t["window"] == 2048 and
            t["ok"], synack)
    if synack:
        isns.append(t["seq"])
        r.check("passive open: the stack reports the connection",
                stack.wait_line("connect status 0", 2, wire) is not None, stack.output())

        # A segment beyond rcv_nxt is not taken, and draws a repeated ACK.
        conn.send(ACK, b"z" * 100, seq=conn.snd_nxt + 500)
        dup = conn.next(1)
        r.check("a segment beyond the next expected byte draws a repeated ACK",
                dup is not None and dup.tcp["ack"] == conn.snd_nxt and not dup.tcp["data"], dup)

        payload = bytes((i * 13) & 0xFF for i in range(3000))
        late = conn.send_data(payload, 1000, t["window"], 0.5)
        r.check("data in: each 1000-byte segment is acknowledged at once", not late, late)

        # Pure ACKs that acknowledge nothing new are not answered.
        wire.drain(0.3)
        for _ in range(3):
            conn.send(ACK)
        echo = conn.next(1)
        r.check("pure ACKs draw no answer", echo is None, echo)

        conn.send(FIN | ACK)
        conn.snd_nxt += 1
        data, fin, frames = conn.receive(seconds=3)
        r.check("our FIN is acknowledged and the stack's FIN follows",
                fin and any(f.tcp["ack"] == conn.snd_nxt for f in frames), frames)
        status = stack.wait(3, wire)
        with open(os.path.join(scratch, "in.bin"), "rb") as f:
            r.check("data in: the stack received all 3000 bytes intact", f.read() == payload)
        r.check("close by the peer: the stack reports an orderly close",
                status == 0 and "closed status 0" in stack.output(), (status, stack.output()))
finally:
    stack.stop()

# ------------------------------------------------------------------ passive open honours the peer's MSS
path, content = data_file(6000, "out")
# (MSS option in the SYN or None, largest segment allowed)
for mss, limit in [(536, 536), (None, 536), (1000, 1000)]:
    name = "passive open, SYN with %s" % ("MSS %d" % mss if mss else "no MSS option")
    stack = listener(["send-file", path])
    try:
        conn, synack = open_to_listener(mss=mss)
        if synack is None:
            r.check(name + ": SYN|ACK", False, stack.output())
            continue
        isns.append(synack.tcp["seq"])
        data, fin, frames = conn.receive(seconds=5)
        largest = max([len(f.tcp["data"]) for f in frames] + [0])
        r.check(name + ": no segment is larger than %d (largest %d)" % (limit, largest),
                0 < largest <= limit)
        r.check(name + ": all data arrives in order, then the FIN", data == content and fin,
                (len(data), fin))
        if fin:
            finish_close(conn, stack, name)
    finally:
        stack.stop()

# ------------------------------------------------------------------ active open, the peer's MSS option
path3, content3 = data_file(3000, "out3")
# (MSS option in our SYN|ACK, largest segment allowed)
for mss, limit in [(1460, SETTING_MSS), (536, 536), (63, 536), (1, 536), (0, 536)]:
    name = "active open, SYN|ACK with MSS %d" % mss
    stack = Stack("probe_tcp", ["connect", PEER_IP, PEER_PORT, "send-file", path3, "timeout", 8])
    try:
        conn, syn, ack = accept_from_stack(mss=mss)
        if syn is None:
            r.check(name + ": the stack's SYN", False, stack.output())
            continue
        isns.append(syn.tcp["seq"])
        if mss == 1460:
            t = syn.tcp
            r.check("active open: the SYN offers the MSS setting and a 2048-byte window",
                    t["flags"] == SYN and t["mss"] == SETTING_MSS and t["window"] == 2048 and
                    not t["data"] and t["ok"], syn)
        r.check(name + ": our SYN is acknowledged",
                ack is not None and ack.tcp["ack"] == conn.snd_nxt and ack.tcp["flags"] & ACK, ack)
        data, fin, frames = conn.receive(seconds=4)
        largest = max([len(f.tcp["data"]) for f in frames] + [0])
        r.check(name + ": all data arrives (largest segment %d), then the FIN" % largest,
                data == content3 and fin and largest <= limit, (len(data), fin))
        if fin:
            finish_close(conn, stack, name)
    finally:
        stack.stop()

# ------------------------------------------------------------------ initial sequence numbers
low_halves = [isn & 0xFFFF for isn in isns]
r.check("initial sequence numbers differ between connections (%s)" % ["%08x" % i for i in isns],
        len(isns) >= 6 and len(set(isns)) == len(isns))
r.check("initial sequence numbers use their low 16 bits",
        len(isns) >= 6 and low_halves.count(0) <= 1 and len(set(low_halves)) >= len(isns) - 1)

# ------------------------------------------------------------------ resets in and out of the window
stack = listener(["recv-file", os.path.join(scratch, "rst.bin"),
                  "count", 100000])
try:
    conn, synack = open_to_listener()
    if synack:
        conn.send(RST, seq=conn.snd_nxt + 100000)
        conn.send(ACK, b"a" * 100)
        conn.snd_nxt += 100
        answer = conn.wait_ack(conn.snd_nxt, 1)
        r.check("a reset outside the window is ignored", answer is not None, answer)
        conn.send(RST)
        status = stack.wait(3, wire)
        r.check("a reset at the next expected byte ends the connection",
                "Remote reset connection" in stack.output(), (status, stack.output()))
    else:
        r.check("resets: handshake", False, stack.output())
finally:
    stack.stop()

# ------------------------------------------------------------------ windows
stack = listener(["send-file", path])
try:
    conn, synack = open_to_listener(window=500)
    if synack:
        part, _, _ = conn.receive(want=1500, window=lambda taken: 0 if taken >= 1500 else 500)
        closed = conn.receive(window=lambda taken: 0, seconds=3, take=False)[2]
        probes = [f for f in closed if len(f.tcp["data"]) == 1]
        r.check("a closed window is probed with single bytes",
                probes and all(len(f.tcp["data"]) <= 1 for f in closed[closed.index(probes[0]):]),
                closed)
        conn.send(ACK, window=4096)
        rest, fin, _ = conn.receive(seconds=5, window=lambda taken: 4096)
        r.check("windows: all data arrives once the window opens", part + rest == content and fin,
                (len(part), len(rest), fin))
        r.check("the stack never sends beyond the offered window", not conn.violations,
                conn.violations)
    else:
        r.check("windows: handshake", False, stack.output())
finally:
    stack.stop()

# ------------------------------------------------------------------ retransmission timing
# Broad bounds: the first retransmission within 0.05 to 3 s, then at least
# two more within 4 s, each gap at least about as long as the one before
# (a little scheduling jitter allowed), the last longer than the first.
def backs_off(times):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return len(gaps) >= 3 and 0.05 <= gaps[0] <= 3 and gaps[-1] > gaps[0] and \
        all(later >= earlier - 0.15 for earlier, later in zip(gaps, gaps[1:])), \
        ["%.2f" % g for g in gaps]


stack = Stack("probe_tcp", ["connect", PEER_IP, PEER_PORT, "timeout", 6])
try:
    syns = wire.collect(4, lambda f: f.tcp is not None and f.tcp["dport"] == PEER_PORT and
                        f.tcp["flags"] == SYN)
    ok, gaps = backs_off([f.when for f in syns])
    r.check("an unanswered SYN is sent again, backing off (gaps %s)" % gaps,
            ok and len(set(f.tcp["seq"] for f in syns)) == 1, syns)
finally:
    stack.stop()

stack = listener(["send-file", path])
try:
    conn, synack = open_to_listener()
    if synack:
        frames = wire.collect(4, lambda f: conn.match(f) and f.tcp["data"])
        first = [f.when for f in frames if f.tcp["seq"] == conn.rcv_nxt]
        ok, gaps = backs_off(first)
        r.check("unacknowledged data is sent again, backing off (gaps %s)" % gaps, ok, frames)
    else:
        r.check("retransmission: handshake", False, stack.output())
finally:
    stack.stop()

# ------------------------------------------------------------------ an ACK beyond what was sent
path2, content2 = data_file(2048, "out2")
stack = listener(["send-file", path2])
try:
    conn, synack = open_to_listener(window=500)
    if synack:
        first = conn.next(2)
        sent_end = (first.tcp["seq"] + len(first.tcp["data"])) % 2**32 if first else 0
        conn.send(ACK, ack=(sent_end + 500) % 2**32, window=500)
        answer = conn.next(1)
        r.check("an ACK of data never sent is answered with an ACK",
                answer is not None and answer.tcp["ack"] == conn.snd_nxt and
                diff(answer.tcp["seq"], sent_end) <= 0, answer)
        conn.rcv_nxt = sent_end
        conn.edge = None
        conn.send(ACK, window=4096)
        rest, fin, _ = conn.receive(seconds=4, window=lambda taken: 4096)
        got = (first.tcp["data"] if first else b"") + rest
        r.check("... and no data is lost", got == content2 and fin, (len(got), fin))
    else:
        r.check("ack beyond: handshake", False, stack.output())
finally:
    stack.stop()

# ------------------------------------------------------------------ the peer's FIN before our data is out
stack = listener(["send-file", path2])
try:
    conn, synack = open_to_listener(window=512)
    if synack:
        part, _, _ = conn.receive(want=1, window=lambda taken: 512, seconds=2)
        conn.send(FIN | ACK, window=512)
        conn.snd_nxt += 1
        rest, fin, frames = conn.receive(seconds=5, window=lambda taken: 512)
        r.check("after the peer's FIN all queued data still goes out, then the FIN",
                part + rest == content2 and fin, (len(part), len(rest), fin))
        r.check("... and the peer's FIN is acknowledged",
                any(f.tcp["ack"] == conn.snd_nxt for f in frames), frames[-1:])
    else:
        r.check("half-close: handshake", False, stack.output())
finally:
    stack.stop()

# ------------------------------------------------------------------ a listener never transmits
stack = listener([], seconds=6)
try:
    conn = Conn(fresh_port(), STACK_PORT, 900000)
    conn.send(SYN, options=mss_option(1000), bad=True)
    sent = wire.collect(1, lambda f: f.ip is not None or f.dst == b"\0" * 6)
    r.check("a SYN with a bad checksum to a listener draws nothing", not sent, sent)
    conn.send(SYN, options=mss_option(1000))
    synack = wire.next(1, lambda f: conn.match(f) and f.tcp["flags"] == SYN | ACK)
    r.check("... and a good SYN afterwards is answered", synack is not None, synack)
finally:
    stack.stop()

# ------------------------------------------------------------------ the MSS setting
# A setting of 0 (or one that does not fit 16 bits) must not stop data;
# one above what a receive slot holds must not be offered.
for setting in ("0", "65536"):
    name = "MSS = %s in the configuration" % setting
    stack = Stack("probe_tcp", ["connect", PEER_IP, PEER_PORT, "send-file", path3, "timeout", 6],
                  "MSS = %s" % setting)
    try:
        conn, syn, ack = accept_from_stack()
        if syn is None:
            r.check(name + ": the stack's SYN", False, stack.output())
            continue
        r.check(name + ": the SYN offers a usable MSS (%s)" % syn.tcp["mss"],
                syn.tcp["mss"] is not None and 64 <= syn.tcp["mss"] <= 1446, syn)
        data, fin, _ = conn.receive(seconds=4)
        r.check(name + ": all data arrives, then the FIN", data == content3 and fin, (len(data), fin))
    finally:
        stack.stop()

stack = Stack("probe_tcp", ["connect", PEER_IP, PEER_PORT, "recv-file",
                            os.path.join(scratch, "big.bin"),
                            "count", 4000, "timeout", 6], "MSS = 1460")
try:
    conn, syn, ack = accept_from_stack()
    offered = syn.tcp["mss"] if syn else None
    r.check("MSS = 1460: the SYN offers no more than a receive slot holds (%s)" % offered,
            offered is not None and 64 <= offered <= 1446, syn)
    if syn:
        payload = bytes((i * 11) & 0xFF for i in range(4000))
        late = conn.send_data(payload, min(offered or 1460, 1460), syn.tcp["window"])
        r.check("MSS = 1460: segments of the offered size are all taken", not late, late)
finally:
    stack.stop()

# ------------------------------------------------------------------ ICMP errors for a connection
# (name, whether the quoted segment is the stack's own SYN, expected line)
icmp_cases = [
    ("a port unreachable for the SYN ends the open", True, "connect status -1 error Port Unreachable"),
    ("a port unreachable for another port leaves the open alone", False, "connect status 0"),
]
for name, own, expected in icmp_cases:
    stack = Stack("probe_tcp", ["connect", PEER_IP, PEER_PORT, "timeout", 4])
    try:
        syn = wire.next(6, lambda f: f.tcp is not None and f.tcp["dport"] == PEER_PORT and
                        f.tcp["flags"] == SYN)
        if syn is None:
            r.check(name, False, stack.output())
            continue
        quoted = syn.raw[14:14 + 28]
        if not own:
            quoted = quoted[:20] + struct.pack("!H", syn.tcp["sport"] ^ 1) + quoted[22:]
        wire.send(eth(ipv4(1, icmp(3, 3, b"\0" * 4, quoted))))
        if not own:
            conn = Conn(PEER_PORT, syn.tcp["sport"], 1000)
            conn.rcv_nxt = (syn.tcp["seq"] + 1) % 2**32
            conn.send(SYN | ACK, options=mss_option(1460))
        line = stack.wait_line("connect status", 3, wire)
        r.check(name, line == expected, stack.output())
    finally:
        stack.stop()

shutil.rmtree(scratch, ignore_errors=True)
r.finish()
