"""Small stand-in servers for the failure cases of the end-to-end tests.

Usage: standin.py MODE ADDRESS PORT [GREETING]
  close        accept each connection and close it at once, sending nothing
  greet-close  send GREETING and a CR LF, then close
  greet        send GREETING and a CR LF, then read (and log) whatever the
               client sends until it closes or 20 seconds pass; at the end
               the log line "received in all" holds everything it sent
  refuse       as greet, but answer each line the client sends with
               "-ERR" (and QUIT with "+OK", then close): a POP3 server
               that offers nothing, STLS included
With STANDIN_TLS_CERT and STANDIN_TLS_KEY (PEM files) in the environment,
every connection speaks TLS from the first byte: the handshake comes
before the mode's first step, and one that fails is logged and ends the
connection. Every connection is logged on standard output. Runs until it
is ended.
"""
import os
import socket
import ssl
import sys
import time

mode, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
greeting = (sys.argv[4] if len(sys.argv) > 4 else "").encode() + b"\r\n"

tls = None
if os.environ.get("STANDIN_TLS_CERT"):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.environ["STANDIN_TLS_CERT"], os.environ.get("STANDIN_TLS_KEY"))

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, port))
server.listen(4)
print(f"listening on {address}:{port} ({mode}{', TLS' if tls else ''})", flush=True)
while True:
    client, peer = server.accept()
    print(f"connection from {peer[0]}:{peer[1]}", flush=True)
    if tls:
        try:
            client.settimeout(10)
            client = tls.wrap_socket(client, server_side=True)
            print(f"TLS handshake done ({client.version()})", flush=True)
        except (OSError, ssl.SSLError) as error:
            print(f"TLS handshake failed: {error!r}", flush=True)
            client.close()
            print("received in all b''", flush=True)
            print("closed", flush=True)
            continue
    if mode != "close":
        client.sendall(greeting)
    everything = b""
    if mode in ("greet", "refuse"):
        client.settimeout(1)
        deadline = time.time() + 20
        pending = b""
        while time.time() < deadline:
            try:
                data = client.recv(4096)
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError) as error:
                print(f"receive failed: {error!r}", flush=True)
                break
            if not data:
                break
            print(f"received {data!r}", flush=True)
            everything += data
            if mode != "refuse":
                continue
            pending += data
            quit_seen = False
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.strip().upper() == b"QUIT":
                    client.sendall(b"+OK bye\r\n")
                    quit_seen = True
                    break
                client.sendall(b"-ERR not offered here\r\n")
            if quit_seen:
                break
    client.close()
    print(f"received in all {everything!r}", flush=True)
    print("closed", flush=True)
