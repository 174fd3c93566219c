"""Small stand-in servers for the failure cases of the end-to-end tests.

Usage: standin.py MODE ADDRESS PORT [GREETING]
  close        accept each connection and close it at once, sending nothing
  greet-close  send GREETING and a CR LF, then close
  greet        send GREETING and a CR LF, then read (and log) whatever the
               client sends until it closes or 20 seconds pass; at the end
               the log line "received in all" holds everything it sent
Every connection is logged on standard output. Runs until it is ended.
"""
import socket
import sys
import time

mode, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
greeting = (sys.argv[4] if len(sys.argv) > 4 else "").encode() + b"\r\n"

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, port))
server.listen(4)
print(f"listening on {address}:{port} ({mode})", flush=True)
while True:
    client, peer = server.accept()
    print(f"connection from {peer[0]}:{peer[1]}", flush=True)
    if mode != "close":
        client.sendall(greeting)
    everything = b""
    if mode == "greet":
        client.settimeout(1)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                data = client.recv(4096)
            except socket.timeout:
                continue
            if not data:
                break
            print(f"received {data!r}", flush=True)
            everything += data
    client.close()
    print(f"received in all {everything!r}", flush=True)
    print("closed", flush=True)
