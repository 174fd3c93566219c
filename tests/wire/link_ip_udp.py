"""ARP, ICMP, IP and UDP on the wire: hand-built frames go to the stack over
a TAP device, and what comes back (or that nothing does) is checked."""

import struct

from wirepeer import (BROADCAST, ETH_ARP, OTHER_MAC, PEER_IP, PEER_MAC, STACK_IP, STACK_MAC,
                      Results, Stack, Wire, arp, eth, icmp, ip_add, ipv4, udp, wait_until_up)

ECHO_PORT = 7
PEER_PORT = 40000
r = Results()
wire = Wire()


def arp_reply_to(target):
    return lambda f: f.arp is not None and f.arp["op"] == 2 and f.arp["spa"] == target


def udp_answer(frame):
    return frame.udp is not None and frame.udp["dport"] == PEER_PORT


def ping(ident, seq, data=b"zepnet wire test payload 0123456789abcdefghijklmnopqrst", **ip_fields):
    bad = ip_fields.pop("bad_icmp", False)
    dst_mac = ip_fields.pop("dst_mac", STACK_MAC)
    return eth(ipv4(1, icmp(8, 0, struct.pack("!HH", ident, seq), data, bad), **ip_fields),
               dst=dst_mac)


def datagram(text, dst=STACK_IP, dport=ECHO_PORT, **fields):
    ip_fields = {k: fields.pop(k) for k in ("frag", "total", "ident") if k in fields}
    return eth(ipv4(17, udp(PEER_PORT, dport, text, dst=dst, **fields), dst=dst, **ip_fields))


def start(config="", seconds=25):
    stack = Stack("probe_udp", ["udp-echo", ECHO_PORT, seconds, "every"], config)
    if not wait_until_up(wire):
        r.check("the stack came up (%s)" % (config or "defaults"), False, stack.output())
    return stack


# ------------------------------------------------------------------ ARP, ICMP, IP, UDP
stack = start()
try:
    # ARP: (name, frame, address expected in a reply or None for silence)
    arp_cases = [
        ("ARP request for our address is answered", arp(1, PEER_IP, STACK_IP), STACK_IP),
        ("ARP request for another address is not answered", arp(1, PEER_IP, "198.51.100.3"), None),
        ("ARP with hardware type 6 is not answered", arp(1, PEER_IP, STACK_IP, hwtype=6), None),
        ("ARP reply for our address is not answered", arp(2, PEER_IP, STACK_IP), None),
    ]
    for name, packet, expected in arp_cases:
        wire.send(eth(packet, ETH_ARP, dst=BROADCAST))
        reply = wire.next(0.4, lambda f: f.arp is not None and f.arp["op"] == 2)
        if expected is None:
            r.check(name, reply is None, reply)
            continue
        a = reply.arp if reply else {}
        r.check(name, reply is not None and reply.dst == PEER_MAC and a["sha"] == STACK_MAC and
                a["spa"] == expected and a["tha"] == PEER_MAC and a["tpa"] == PEER_IP, reply)

    # ICMP and IP: (name, frame, whether an echo reply must come)
    options = b"\x01\x01\x01\x00"  # NOP, NOP, NOP, end of options
    ip_cases = [
        ("echo request is answered", ping(1, 1), True),
        ("echo request with IP options is answered", ping(1, 2, options=options), True),
        ("echo request with a bad ICMP checksum is dropped", ping(1, 3, bad_icmp=True), False),
        ("datagram with a bad IP header checksum is dropped", ping(1, 4, bad_checksum=True), False),
        ("header length 4 words is dropped", ping(1, 5, ihl=4), False),
        ("header length beyond the frame is dropped", ping(1, 6, ihl=15, total=40), False),
        ("total length beyond the frame is dropped", ping(1, 7, total=1400), False),
        ("frame for another station is ignored", ping(1, 8, dst_mac=OTHER_MAC), False),
        ("echo request after all that is still answered", ping(1, 9, data=b"x" * 1000), True),
    ]
    for name, frame_bytes, answered in ip_cases:
        wire.send(frame_bytes)
        reply = wire.next(0.4, lambda f: f.icmp is not None)
        if not answered:
            r.check(name, reply is None, reply)
            continue
        request_icmp = frame_bytes[14 + (frame_bytes[14] & 15) * 4:]
        request_icmp = request_icmp[:len(reply.ip_payload)] if reply else b""
        ok = reply is not None and reply.icmp["type"] == 0 and reply.icmp["ok"] and \
            reply.ip["header_ok"] and reply.ip["ihl"] == 20 and reply.ip["ttl"] == 250 and \
            reply.ip["src"] == STACK_IP and reply.ip["dst"] == PEER_IP and reply.dst == PEER_MAC and \
            reply.ip_payload[4:] == request_icmp[4:]
        r.check(name, ok, reply)

    wire.send(eth(ipv4(1, icmp(13, 0, b"\0" * 4, b"\0" * 12))))
    got = wire.next(0.4, lambda f: f.icmp is not None)
    r.check("a timestamp request is not answered", got is None, got)

    # UDP to the echo port: (name, frame, whether the echo must come)
    udp_cases = [
        ("datagram to an open port is delivered", datagram(b"one"), True),
        ("datagram without checksum (0) is delivered", datagram(b"two", csum="none"), True),
        ("datagram with a bad checksum is dropped", datagram(b"bad", csum="bad"), False),
        ("datagram to a closed port draws nothing", datagram(b"closed", dport=9), False),
        ("UDP length beyond the IP payload is dropped", datagram(b"long", length=200), False),
        ("datagram for another address is dropped", datagram(b"other", dst="198.51.100.3"), False),
        ("first fragment of a larger datagram is dropped",
         datagram(b"frag", length=1000, frag=0x2000), False),
        ("datagram after all that is delivered", datagram(b"three" * 100), True),
    ]
    for name, frame_bytes, delivered in udp_cases:
        sent_text = frame_bytes[14 + 28:14 + struct.unpack("!H", frame_bytes[16:18])[0]]
        wire.send(frame_bytes)
        reply = wire.next(0.5, udp_answer)
        if not delivered:
            r.check(name, reply is None, reply)
            continue
        ok = reply is not None and reply.udp["ok"] and reply.udp["sport"] == ECHO_PORT and \
            reply.ip["src"] == STACK_IP and reply.udp["data"] == b"echo: " + sent_text
        r.check(name, ok, reply)
finally:
    stack.stop()

# ------------------------------------------------------------------ own addresses
# (MULTIHOMES value, address, whether ARP and UDP answer for it)
homes_cases = [
    ("2", ip_add(STACK_IP, 2), True),
    ("2", ip_add(STACK_IP, 3), False),
    ("-1", STACK_IP, True),
    ("-1", ip_add(STACK_IP, 1), False),
    ("-1", ip_add(STACK_IP, 200), False),
    ("-100", ip_add(STACK_IP, 50), False),
]
for homes in sorted(set(c[0] for c in homes_cases)):
    stack = start("MULTIHOMES = %s" % homes, seconds=10)
    try:
        for value, address, ours in [c for c in homes_cases if c[0] == homes]:
            wire.send(eth(arp(1, PEER_IP, address), ETH_ARP, dst=BROADCAST))
            reply = wire.next(0.4, arp_reply_to(address))
            r.check("MULTIHOMES %s: ARP for %s %s" % (value, address, "answered" if ours else "not answered"),
                    (reply is not None) == ours, reply)
            wire.send(datagram(b"homes", dst=address))
            reply = wire.next(0.5, udp_answer)
            r.check("MULTIHOMES %s: UDP to %s %s" % (value, address, "delivered" if ours else "dropped"),
                    (reply is not None and reply.ip["src"] == address) == ours and
                    (reply is not None) == ours, reply)
    finally:
        stack.stop()

# ------------------------------------------------------------------ gratuitous ARP
# The stack resolves the peer, a gratuitous ARP announces a new station
# address for it, and the next resolution gives the new one.
NEW_MAC = bytes.fromhex("020000000055")
stack = Stack("probe_udp", ["resolve", PEER_IP, 2, "again"])
try:
    first = stack.wait_line("0", 6, wire)
    for kind in (1, 2):
        wire.send(eth(arp(kind, PEER_IP, PEER_IP, sender_mac=NEW_MAC), ETH_ARP, dst=BROADCAST,
                      src=NEW_MAC))
    wire.answer_mac = None
    stack.wait(6, wire)
    lines = stack.output().split()
    r.check("gratuitous ARP: the stack resolved the peer first to its old address",
            first == "02:00:00:00:00:01", stack.output())
    r.check("gratuitous ARP: the announced address replaced the old one",
            len(lines) == 2 and lines[1] == "02:00:00:00:00:55", stack.output())
finally:
    wire.answer_mac = PEER_MAC
    stack.stop()

# ------------------------------------------------------------------ ICMP errors passed up
# The stack sends a datagram to a closed port of the peer; the peer answers
# with a port unreachable that quotes it (or, first, one that quotes another
# port, which must not touch the socket).
for name, wrong_first in [("a port unreachable for the datagram kills the socket", False),
                          ("a port unreachable for another port leaves the socket alone", True)]:
    stack = Stack("probe_udp", ["udp-send", PEER_IP, 7999, "anybody", 4444])
    try:
        sent = wire.next(6, lambda f: f.udp is not None and f.udp["dport"] == 7999)
        if sent is None:
            r.check(name, False, "no datagram from the stack")
            continue
        quoted = sent.raw[14:14 + 28]
        if wrong_first:
            other = quoted[:20] + struct.pack("!H", 4445) + quoted[22:]
            wire.send(eth(ipv4(1, icmp(3, 3, b"\0" * 4, other))))
            wire.send(eth(ipv4(17, udp(7999, 4444, b"late answer"))))
            expected = (0, "reply: late answer")
        else:
            wire.send(eth(ipv4(1, icmp(3, 3, b"\0" * 4, quoted))))
            expected = (3, "dead: port unreachable")
        status = stack.wait(6, wire)
        r.check(name, (status, stack.output().strip()) == expected, (status, stack.output()))
    finally:
        stack.stop()

r.finish()
