#!/bin/bash
# mailvac's deliveries against a scripted POP3 server: an mbox (separator
# lines, dot-stuffing undone, "From " lines quoted, the sender from
# Return-Path) and a Maildir (one file per message in new/, nothing left
# in tmp/), the password from a file and from a descriptor, --keep; then
# a full disk (a 64 KiB tmpfs in a private mount namespace) and a server
# that closes in the middle of a message: the message that was not stored
# whole is neither deleted nor left in part, and a full disk is reported
# in one line with the usual status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
[ -x "$ZN_BUILD/mailvac" ] || { echo "FAIL - $ZN_BUILD/mailvac is not built"; exit 1; }
command -v unshare >/dev/null || zn_skip "no unshare"

zn_namespace popd
DEV=zpd0
SERVER=198.51.100.1
zn_tap "$DEV" "$SERVER/24"
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"
printf 'secret\n' >"$ZN_TMP/password"

# The mailbox, as the messages stand on the wire (dot-stuffed).
mkdir -p "$ZN_TMP/mailbox"
printf 'Return-Path: <bob@example.org>\r\nSubject: one\r\n\r\nFrom the start\r\n..stuffed\r\n>From quoted\r\n..\r\n' \
    >"$ZN_TMP/mailbox/1"
python3 -c '
import sys
sys.stdout.buffer.write(b"Subject: big\r\n\r\n" + b"".join(b"line %d %s\r\n" % (i, b"=" * 60) for i in range(1500)))
' >"$ZN_TMP/mailbox/2"
printf 'Subject: three\r\nReturn-Path: <>\r\n\r\nFrom here on\r\n' >"$ZN_TMP/mailbox/3"

# expected mbox|maildir N...: what the given messages become in an mbox
# (with DATE for the separator lines' dates) or in Maildir files (each
# followed by a line "--").
expected() {
    python3 - "$ZN_TMP/mailbox" "$@" <<'PYTHON'
import os, re, sys
box, form = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
for n in sys.argv[3:]:
    data = open(os.path.join(box, n), "rb").read()
    lines = [l[1:] if l.startswith(b".") else l for l in data.split(b"\r\n")[:-1]]
    if form == "maildir":
        out.write(b"".join(l + b"\n" for l in lines) + b"--\n")
        continue
    sender = b"MAILER-DAEMON"
    for l in lines:
        if not l:
            break
        if l.lower().startswith(b"return-path:"):
            sender = re.sub(rb".*<(.*)>.*", rb"\1", l[12:]).strip() or b"MAILER-DAEMON"
    out.write(b"From " + sender + b" DATE\n")
    out.write(b"".join((b">" if re.match(rb">*From ", l) else b"") + l + b"\n" for l in lines) + b"\n")
PYTHON
}
# What a run left: the mbox with dates as DATE, or the Maildir files.
stored() {
    if [ -d "$1/new" ]; then
        for file in $(ls "$1/new" | sort -t Q -k 2 -n); do cat "$1/new/$file"; echo --; done
    else
        sed -E 's/^(From [^ ]+) [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}$/\1 DATE/' "$1"
    fi
}

# run NAME BEHAVIOUR SHELL-COMMAND: one session; the command runs mailvac
# as $MAILVAC (inside the namespace, with its configuration) and may put a
# mount namespace around it. Sets $status.
run() {
    local name=$1 behaviour=$2 command=$3
    : >"$ZN_TMP/$name.report"
    zn_start python3 "$here/pop3_peer.py" "$SERVER" PIPELINING,UIDL "$ZN_TMP/mailbox" "$ZN_TMP/$name.report" \
        "$behaviour"
    local server_pid=$ZN_LAST_PID
    zn_wait_until 10 grep -q listening "$ZN_TMP/$name.report" || zn_fail "$name: the server did not start"
    status=0
    MAILVAC="ip netns exec $ZN_NS env ZEPNET_CFG=$ZN_TMP/cfg ZEPNET_PKTDRV=tap:$DEV TZ=UTC \
        ZEPNET_CONSOLE=$ZN_TMP/$name.console timeout 120 $ZN_BUILD/mailvac" \
        timeout 150 bash -c "$command" >"$ZN_TMP/$name.out" 2>"$ZN_TMP/$name.err" || status=$?
    wait "$server_pid" 2>/dev/null || true
}
deleted() { grep '^command DELE' "$ZN_TMP/$1.report" | awk '{print $3}' | tr '\n' ' ' | sed 's/ $//'; }
check() {
    local name=$1 what=$2 got=$3 want=$4
    if [ "$got" = "$want" ]; then
        zn_pass "$name: $what"
    elif [ ${#got} -gt 200 ] || [ ${#want} -gt 200 ]; then
        zn_fail "$name: $what: ${#got} bytes, want ${#want}; first difference:" \
            "$(diff <(echo "$got") <(echo "$want") | sed -n 2,3p | cut -c1-100 | tr '\n' ' ')"
    else
        zn_fail "$name: $what: got [$got], want [$want]"
    fi
}

# ---------------------------------------------------------------- delivery
run mbox "" '$MAILVAC -q --mbox "'"$ZN_TMP"'/mbox" --password-file "'"$ZN_TMP"'/password" alice@'"$SERVER"
check mbox "exit status" "$status" 1
check mbox "the mbox" "$(stored "$ZN_TMP/mbox")" "$(expected mbox 1 2 3)"
check mbox "nothing on standard output or error" "$(cat "$ZN_TMP/mbox.out" "$ZN_TMP/mbox.err")" ""
check mbox "password from the file" "$(grep -c '^command PASS secret$' "$ZN_TMP/mbox.report")" 1
check mbox "DELE after each message" "$(deleted mbox)" "1 2 3"
check mbox "QUIT" "$(grep -c '^command QUIT' "$ZN_TMP/mbox.report")" 1

run maildir "" '$MAILVAC --maildir "'"$ZN_TMP"'/Maildir" --keep --password-fd 3 alice@'"$SERVER"' 3<"'"$ZN_TMP"'/password"'
check maildir "exit status" "$status" 1
check maildir "the Maildir" "$(stored "$ZN_TMP/Maildir")" "$(expected maildir 1 2 3)"
check maildir "tmp/ and cur/ empty" "$(ls -A "$ZN_TMP/Maildir/tmp")$(ls -A "$ZN_TMP/Maildir/cur")" ""
check maildir "standard output empty" "$(cat "$ZN_TMP/maildir.out")" ""
check maildir "progress on standard error" "$(grep -c '^Getting file # [123]$' "$ZN_TMP/maildir.err")" 3
check maildir "password from the descriptor" "$(grep -c '^command PASS secret$' "$ZN_TMP/maildir.report")" 1
check maildir "no DELE with --keep" "$(deleted maildir)" ""
check maildir "QUIT" "$(grep -c '^command QUIT' "$ZN_TMP/maildir.report")" 1

# ---------------------------------------------------------------- full disk
# The second message (about 100 KiB) does not fit on a 64 KiB tmpfs; the
# server understates the sizes, so it is tried.
for form in mbox maildir; do
    name=full-$form
    target=$ZN_TMP/full/$form
    option=--$form
    [ "$form" = mbox ] || target=$ZN_TMP/full/Maildir
    mkdir -p "$ZN_TMP/full" "$ZN_TMP/$name.kept"
    run "$name" understate "unshare -m --propagation private bash -c '
        mount -t tmpfs -o size=64k zepnet-full \"$ZN_TMP/full\" || exit 99
        status=0
        \$MAILVAC -q $option \"$target\" alice@$SERVER secret || status=\$?
        cp -a \"$target\" \"$ZN_TMP/$name.kept/\"
        exit \$status'"
    kept=$ZN_TMP/$name.kept/$(basename "$target")
    check "$name" "exit status" "$status" 1
    check "$name" "one line: $(cat "$ZN_TMP/$name.err")" \
        "$(grep -cE "^ERROR: cannot write message # 2: $ZN_TMP/full/.*: No space left on device\$" "$ZN_TMP/$name.err")/$(wc -l <"$ZN_TMP/$name.err")" "1/1"
    check "$name" "only the message before is stored" "$(stored "$kept")" "$(expected "$form" 1)"
    [ "$form" = mbox ] || check "$name" "tmp/ empty" "$(ls "$kept/tmp")" ""
    check "$name" "DELE only for the stored message" "$(deleted "$name")" "1"
    check "$name" "QUIT" "$(grep -c '^command QUIT' "$ZN_TMP/$name.report")" 1
    grep -q zepnet-full /proc/mounts && zn_fail "$name: the tmpfs is visible outside" || true
done

# ---------------------------------------------------------------- cut off
for form in mbox maildir; do
    name=cut-$form
    target=$ZN_TMP/cut-$form
    run "$name" cut=2 '$MAILVAC -q --'"$form"' "'"$target"'" alice@'"$SERVER"' secret'
    check "$name" "exit status" "$status" 1
    check "$name" "the server cut message 2" "$(grep -c '^cut 2$' "$ZN_TMP/$name.report")" 1
    check "$name" "only the whole message is stored" "$(stored "$target")" "$(expected "$form" 1)"
    [ "$form" = mbox ] || check "$name" "tmp/ empty" "$(ls "$target/tmp")" ""
    check "$name" "no DELE for the cut message" "$(deleted "$name")" "1"
    check "$name" "no QUIT, so the server deletes nothing" "$(grep -c '^command QUIT' "$ZN_TMP/$name.report" || true)" 0
done
zn_finish
