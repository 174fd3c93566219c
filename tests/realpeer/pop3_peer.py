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

TLS, also in BEHAVIOUR: "tls=CERT+KEY" speaks TLS from the first byte
(port 995), "starttls=CERT+KEY" answers STLS with +OK and then starts TLS,
"stls-refused" answers STLS with -ERR; "port=N" listens on port N instead.
Over TLS, "cut=N" closes the connection without close_notify, and
"cut-notify=N" sends close_notify first. More report lines:
  tls started       the handshake succeeded
  tls failed TEXT   it did not (the client refused, say)
  clear N BYTES     N bytes that came in the clear after a failed handshake
"""
import os
import socket
import ssl
import sys
import time

address, capabilities, mailbox, report_path = sys.argv[1:5]
behaviour = sys.argv[5].split(",") if len(sys.argv) > 5 else []
understate = "understate" in behaviour
cut = next((int(b[4:]) for b in behaviour if b.startswith("cut=")), 0)
cut_notify = next((int(b[11:]) for b in behaviour if b.startswith("cut-notify=")), 0)
cut = cut or cut_notify
implicit_tls = next((b[4:] for b in behaviour if b.startswith("tls=")), None)
starttls = next((b[9:] for b in behaviour if b.startswith("starttls=")), None)
stls_refused = "stls-refused" in behaviour
port = next((int(b[5:]) for b in behaviour if b.startswith("port=")), 995 if implicit_tls else 110)
report = open(report_path, "w", buffering=1)
messages = [open(os.path.join(mailbox, name), "rb").read() for name in sorted(os.listdir(mailbox))]
sent_whole = set()
deleted = set()
deadline = time.monotonic() + 120

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, port))
server.listen(1)
server.settimeout(60)
print("listening", file=report)
conn, _ = server.accept()
server.close()
conn.settimeout(5)


def start_tls(plain, files):
    """The TLS session over plain, or None after reporting what failed and
    whatever the client then sent in the clear."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*files.split("+"))
    secure = context.wrap_socket(plain, server_side=True, do_handshake_on_connect=False)
    try:
        secure.do_handshake()
    except (OSError, ssl.SSLError) as error:
        print("tls failed", error, file=report)
        raw = socket.socket(fileno=secure.detach())
        raw.settimeout(2)
        try:
            while True:
                data = raw.recv(65536)
                if not data:
                    break
                print("clear", len(data), data, file=report)
        except OSError:
            pass
        sys.exit(0)
    print("tls started", file=report)
    return secure


if implicit_tls:
    conn = start_tls(conn, implicit_tls)
try:
    conn.sendall(b"+OK scripted POP3 server\r\n")
except OSError as error:
    print("connection error", error, file=report)
    sys.exit(0)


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
    if verb == b"STLS":
        return b"-ERR not here\r\n" if stls_refused or not starttls else b"+OK begin TLS\r\n"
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
                if cut_notify:
                    try:
                        conn = conn.unwrap()
                    except (OSError, ssl.SSLError):
                        pass
                conn.close()
                sys.exit(0)
            conn.sendall(reply)
            if line.upper() == b"STLS" and reply.startswith(b"+OK"):
                conn = start_tls(conn, starttls)
            if line.upper().startswith(b"RETR") and reply.startswith(b"+OK"):
                n = number(line)
                sent_whole.add(n)
                print("sent %d" % n, file=report)
            if line.upper() == b"QUIT":
                conn.close()
                sys.exit(0)
except OSError as error:
    print("connection error", error, file=report)
