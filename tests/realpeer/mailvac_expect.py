"""Checks for the mailvac end-to-end test.

  mailvac_expect.py dialogue OUTPUT SNAPSHOT [--allow-split]
      OUTPUT is mailvac's standard output after emptying a mailbox whose
      messages were copied (in delivery order) to the directory SNAPSHOT.
      Checks the whole dialogue: the greeting and login replies, STAT, the
      "Attempting to download" line with the right count and size, and for
      every message its "Getting file #" line, its lines exactly as the
      server sent them (a leading dot doubled), the dot line and the DELE
      reply, then the closing empty line. With --allow-split, a message
      line may arrive cut into several output lines, as long as no text is
      lost or changed. With --any-order, the messages may come in any order
      (a server that numbers restored copies its own way), each exactly once.
  mailvac_expect.py trace TRACE SECRET MUST_HAVE
      TRACE is a trace file written with DEBUG.MODE = ALL: its records must
      carry header lines and hex dumps, MUST_HAVE must be found in the
      payload of a transmitted record and SECRET nowhere (neither in the
      text nor in the bytes the dumps spell out).
Prints what is wrong and exits 1, or exits 0.
"""
import os
import re
import sys


def fail(text):
    print(text)
    sys.exit(1)


def expected_messages(snapshot):
    """Each message as the lines the server sends for it, and the total size."""
    messages, total = [], 0
    for name in sorted(os.listdir(snapshot)):
        with open(os.path.join(snapshot, name), "rb") as f:
            data = f.read()
        total += len(data) + data.count(b"\n") - data.count(b"\r\n")  # CR LF on the wire
        lines = data.decode("latin-1").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        messages.append(["." + l if l.startswith(".") else l for l in lines])
    return messages, total


def take(lines, position, pattern, what):
    if position >= len(lines):
        fail(f"output ends where {what} was expected (line {position + 1})")
    if not re.fullmatch(pattern, lines[position]):
        fail(f"line {position + 1}: expected {what}, got {lines[position][:200]!r}")
    return position + 1


def dialogue(output, snapshot, allow_split, any_order=False):
    with open(output, "rb") as f:
        text = f.read().decode("latin-1")
    if not text.startswith("waiting...\r"):
        fail(f"output does not start with 'waiting...\\r': {text[:80]!r}")
    if not text.endswith("\n\n"):
        fail(f"output does not end with an empty line: ...{text[-120:]!r}")
    lines = text[len("waiting...\r"):-1].split("\n")
    messages, total = expected_messages(snapshot)
    p = take(lines, 0, r"\+OK.*", "the greeting")
    p = take(lines, p, r"\+OK.*", "the USER reply")
    p = take(lines, p, r"\+OK.*", "the PASS reply")
    p = take(lines, p, r"STAT", "STAT")
    p = take(lines, p, rf"\+OK {len(messages)} {total}", f"the STAT reply +OK {len(messages)} {total}")
    p = take(lines, p, re.escape(f"Attempting to download {len(messages)} messages ({total} bytes)"),
             "the Attempting line")
    split_lines = 0
    unclaimed = list(messages)
    for number, body in enumerate(messages, 1):
        p = take(lines, p, re.escape(f"Getting file # {number}"), f"Getting file # {number}")
        try:
            end = lines.index(".", p)
        except ValueError:
            fail(f"message {number}: no dot line")
        got = lines[p:end]
        if any_order:
            if got not in unclaimed:
                fail(f"message {number}: matches none of the filled messages not yet seen")
            unclaimed.remove(got)
            body = got
        if got != body:
            if not allow_split or "".join(got) != "".join(body):
                for i, (a, b) in enumerate(zip(got + [None] * len(body), body + [None] * len(got))):
                    if a != b:
                        fail(f"message {number}, line {i + 1}: expected {str(b)[:120]!r}, got {str(a)[:120]!r}")
            split_lines += len(got) - len(body)
        p = end + 1
        p = take(lines, p, r"\+OK.*", f"the DELE reply of message {number}")
    p = take(lines, p, r"", "the closing empty line")
    if p != len(lines):
        fail(f"unexpected output after the closing empty line: {lines[p][:120]!r}")
    note = f", long lines handed over in {split_lines} extra pieces" if split_lines else ""
    print(f"{len(messages)} messages, {total} bytes, line for line{note}")


def trace(path, secret, must_have):
    with open(path, "rb") as f:
        data = f.read()
    if secret.encode() in data:
        fail("the password is in the trace file as text")
    text = data.decode("latin-1")
    records = text.split("\n\n")
    transmitted = []
    headers = dumps = 0
    for record in records:
        lines = record.split("\n")
        payload = bytearray()
        for line in lines:
            m = re.match(r"[0-9a-f]{4} : ((?:[0-9a-f]{2}[ -]|   ){1,16})", line)
            if m:
                payload += bytes.fromhex(m.group(1).replace("-", " "))
                dumps += 1
        if any(l.startswith("    TCP FLAGS : ") for l in lines):
            headers += 1
        if secret.encode() in payload:
            fail("the password is spelled out in a hex dump")
        if lines and lines[0].startswith("Transmitted:"):
            transmitted.append(bytes(payload))
    if headers == 0 or dumps == 0:
        fail(f"no header lines ({headers}) or no dump rows ({dumps}) in the trace")
    if not any(must_have.encode() in p for p in transmitted):
        fail(f"{must_have!r} was not found in any transmitted payload")
    print(f"{len(records) - 1} records, {headers} with TCP headers, {dumps} dump rows, no password")


if sys.argv[1] == "dialogue":
    dialogue(sys.argv[2], sys.argv[3], "--allow-split" in sys.argv[4:], "--any-order" in sys.argv[4:])
elif sys.argv[1] == "trace":
    trace(sys.argv[2], sys.argv[3], sys.argv[4])
else:
    fail("unknown check")
