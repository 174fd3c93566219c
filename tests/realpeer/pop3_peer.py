"""A scripted POP3 server for mailvac, on the kernel's side.

  pop3_peer.py ADDRESS CAPABILITIES MAILBOX REPORT [BEHAVIOUR]

MAILBOX is a directory of message files (taken in name order, each as it
stands on the wire between "+OK" and the dot line). CAPABILITIES is
"none" (CAPA is answered -ERR) or a comma-separated list for the CAPA
reply. The server takes one session, answers USER/PASS/STAT/CAPA/LIST/
RETR/DELE/QUIT, reading commands as they come (several at once when the
client pipelines), and writes to REPORT one line per event:
  command TEXT      every command line received
  sent N            message N was handed whole to the connection
  dele N early      a DELE for a message not yet sent whole
It ends by itself after 120 s. BEHAVIOUR, a comma-separated list, makes
it misbehave: "understate" lists every message as 100 bytes (so that a
client's space check lets it through), "cut=N" sends only the first half
of message N and then closes the connection.
"""
import os
import socket
import sys
import time

address, capabilities, mailbox, report_path = sys.argv[1:5]
behaviour = sys.argv[5].split(",") if len(sys.argv) > 5 else []
understate = "understate" in behaviour
cut = next((int(b[4:]) for b in behaviour if b.startswith("cut=")), 0)
report = open(report_path, "w", buffering=1)
messages = [open(os.path.join(mailbox, name), "rb").read() for name in sorted(os.listdir(mailbox))]
sent_whole = set()
deleted = set()
deadline = time.monotonic() + 120

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, 110))
server.listen(1)
server.settimeout(60)
print("listening", file=report)
conn, _ = server.accept()
server.close()
conn.settimeout(5)
conn.sendall(b"+OK scripted POP3 server\r\n")


def number(line):
    try:
        value = int(line.split()[1])
    except (IndexError, ValueError):
        return 0
    return value if 1 <= value <= len(messages) and value not in deleted else 0


def answer(line):
    verb = line.split(b" ")[0].upper()
    n = number(line)
    if verb in (b"USER", b"PASS"):
        return b"+OK\r\n"
    if verb == b"STAT":
        return b"+OK %d %d\r\n" % (len(messages), sum(len(m) for m in messages))
    if verb == b"CAPA":
        if capabilities == "none":
            return b"-ERR unknown command\r\n"
        return b"+OK\r\n" + b"".join(c.encode() + b"\r\n" for c in capabilities.split(",")) + b".\r\n"
    if verb == b"LIST" and line.strip() == b"LIST":
        listing = b"".join(b"%d %d\r\n" % (i, 100 if understate else len(m))
                           for i, m in enumerate(messages, 1) if i not in deleted)
        return b"+OK\r\n" + listing + b".\r\n"
    if verb == b"LIST" and n:
        return b"+OK %d %d\r\n" % (n, 100 if understate else len(messages[n - 1]))
    if verb == b"RETR" and n:
        return b"+OK message follows\r\n" + messages[n - 1] + b".\r\n"
    if verb == b"DELE" and n:
        if n not in sent_whole:
            print("dele %d early" % n, file=report)
        deleted.add(n)
        return b"+OK deleted\r\n"
    if verb == b"QUIT":
        return b"+OK bye\r\n"
    return b"-ERR no such message\r\n"


buffered = b""
try:
    while time.monotonic() < deadline:
        data = conn.recv(65536)
        if not data:
            break
        buffered += data
        while b"\r\n" in buffered:
            line, buffered = buffered.split(b"\r\n", 1)
            print("command", line.decode("latin-1"), file=report)
            reply = answer(line)
            if cut and line.upper() == b"RETR %d" % cut:
                conn.sendall(reply[:len(reply) // 2])
                print("cut %d" % cut, file=report)
                conn.close()
                sys.exit(0)
            conn.sendall(reply)
            if line.upper().startswith(b"RETR") and reply.startswith(b"+OK"):
                n = number(line)
                sent_whole.add(n)
                print("sent %d" % n, file=report)
            if line.upper() == b"QUIT":
                conn.close()
                sys.exit(0)
except OSError as error:
    print("connection error", error, file=report)
