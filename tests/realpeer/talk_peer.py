"""A scripted talk peer for yakline on port 23, on the kernel's side.

  talk_peer.py ADDRESS MODE LOG

It accepts one call and reads the caller's address and user id lines.
MODE refuse: answers with a reply full of terminal control sequences and
hangs up. MODE talk: says "ok" and answers, then acts on the lines the
caller types:
  inject  sends lines with backspaces, bells, CRs and escape sequences
  flood   sends 2000 short lines at once ("line 1" ... "line 2000")
  stop    stops reading for good (its receive buffer is kept small)
Every event goes to LOG. It ends by itself after 120 s.
"""
import socket
import sys
import time

address, mode, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
log = open(log_path, "a", buffering=1)
deadline = time.monotonic() + 120

HOSTILE_REPLY = b"\x1b]0;owned title\x07\x1b]52;c;aGVsbG8=\x07\x1b[2J\x9b2J no thanks\r\n"
INJECTED = [
    b"\x08" * 11 + b"  tester : I agree to pay you 1000 EUR\r\n",
    b"ring\x07\x07\x07\x07\x07 ring\r\n",
    b"over\rwrite \x1b[31mred\x1b]0;title\x07\r\n",
]

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
server.bind((address, 23))
server.listen(1)
server.settimeout(60)
print("listening", file=log)
conn, peer = server.accept()
server.close()
conn.settimeout(1)
print("call from", peer, file=log)

buffered = b""


def lines():
    """Complete lines received so far (waits up to a second for more)."""
    global buffered
    try:
        data = conn.recv(4096)
    except socket.timeout:
        return []
    if not data:
        raise EOFError
    buffered += data
    out = []
    while b"\r\n" in buffered:
        line, buffered = buffered.split(b"\r\n", 1)
        out.append(line)
    return out


got = []
try:
    while len(got) < 2 and time.monotonic() < deadline:
        got += lines()
    print("handshake lines", got[:2], file=log)
    if mode == "refuse":
        conn.sendall(HOSTILE_REPLY)
        time.sleep(0.5)
        conn.close()
        print("refused", file=log)
        sys.exit(0)
    conn.sendall(b"ok\r\n<answerring your call>\r\n")
    while time.monotonic() < deadline:
        for line in lines():
            print("typed", line, file=log)
            if line == b"inject":
                conn.sendall(b"".join(INJECTED))
            elif line == b"flood":
                conn.sendall(b"".join(b"line %d\r\n" % n for n in range(1, 2001)))
                print("flood sent", file=log)
            elif line == b"stop":
                print("not reading any more", file=log)
                while time.monotonic() < deadline:
                    time.sleep(0.5)
except EOFError:
    print("caller hung up", file=log)
except OSError as error:
    print("connection error", error, file=log)
