#!/bin/bash
# mailvac over TLS against a scripted POP3 server (python's ssl module) in a
# private namespace, with certificates made for this run:
# - a mailbox comes through byte for byte over --tls (by name, by address,
#   with a pinned fingerprint) and over --starttls;
# - a certificate for another name, from an unknown CA, with the wrong
#   fingerprint or expired is refused in one line, and no command at all
#   (so no USER) reaches the server, in TLS or in the clear;
# - a server that answers STLS with -ERR gets no USER and no PASS;
# - a connection cut in the middle of a message, with or without
#   close_notify, leaves that message unstored and undeleted;
# - --port without TLS runs the plain dialogue on another port;
# - the password is in neither the trace file nor the pcap file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
[ -x "$ZN_BUILD/mailvac" ] || { echo "FAIL - $ZN_BUILD/mailvac is not built"; exit 1; }
command -v openssl >/dev/null || zn_skip "the openssl command is not installed"
DNSMASQ=$(command -v dnsmasq || echo /usr/sbin/dnsmasq)
[ -x "$DNSMASQ" ] || zn_skip "dnsmasq is not installed"

zn_namespace mvtls
DEV=ztls0
SERVER=198.51.100.1
NAME=pop.zepnet.test
WRONG=other.zepnet.test
OTHER=198.51.100.3   # a second address of the server, not in its certificate
PASSWORD=Tls-s3cret-Word
zn_tap "$DEV" "$SERVER/24"
ip -n "$ZN_NS" addr add "$OTHER/24" dev "$DEV"
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_start "$DNSMASQ" --no-daemon --conf-file=/dev/null --pid-file="$ZN_TMP/dnsmasq.pid" \
    --user=root --group=root --interface="$DEV" --bind-interfaces --no-resolv --no-hosts \
    --no-poll --log-facility="$ZN_TMP/dnsmasq.log" --local=/zepnet.test/ \
    --host-record="$NAME,$SERVER" --host-record="$WRONG,$SERVER"
zn_wait_until 10 sh -c "ip netns exec $ZN_NS ss -lun | grep -q '$SERVER:53 '" ||
    { zn_fail "dnsmasq did not start"; zn_finish; exit 1; }
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0
NAMESERVER = $SERVER"

CERTS=$ZN_TMP/certs
mkdir -p "$CERTS"
bash "$here/tls_certs.sh" "$CERTS" "$NAME" "$SERVER"
GOOD=$CERTS/server.pem+$CERTS/server.key
EXPIRED=$CERTS/expired.pem+$CERTS/expired.key
PIN=$(cat "$CERTS/server.sha256")

# The mailbox, as the messages stand on the wire, and what mailvac writes
# for each into a Maildir (CR LF as LF, the dot-stuffing undone).
mkdir -p "$ZN_TMP/mailbox"
printf 'Subject: one\r\n\r\nhello\r\n..a stuffed dot\r\n' >"$ZN_TMP/mailbox/1"
python3 -c '
import sys
lines = b"".join(b"line %d %s\r\n" % (i, b"-" * 60) for i in range(4000))
sys.stdout.buffer.write(b"Subject: big\r\n\r\n" + lines)' >"$ZN_TMP/mailbox/2"
printf 'Subject: last\r\n\r\nthe end\r\n' >"$ZN_TMP/mailbox/3"

# run NAME BEHAVIOUR ARG...: the server with BEHAVIOUR, then mailvac
# (Maildir in $ZN_TMP/NAME.maildir, pcap in $ZN_TMP/NAME.pcap) with ARG...
# and the user and password; sets $status.
run() {
    local name=$1 behaviour=$2
    shift 2
    : >"$ZN_TMP/$name.report"
    zn_start python3 "$here/pop3_peer.py" "${LISTEN:-$SERVER}" PIPELINING,UIDL "$ZN_TMP/mailbox" \
        "$ZN_TMP/$name.report" "$behaviour"
    local server_pid=$ZN_LAST_PID
    zn_wait_until 10 grep -q listening "$ZN_TMP/$name.report" || zn_fail "$name: the server did not start"
    status=0
    mkdir -p "$ZN_TMP/$name.run"
    (cd "$ZN_TMP/$name.run" && timeout 120 ip netns exec "$ZN_NS" env ZEPNET_CFG="${CFG:-$ZN_TMP/cfg}" \
        ZEPNET_PKTDRV="tap:$DEV" ZEPNET_CONSOLE="$ZN_TMP/$name.console" ZEPNET_PCAP="$ZN_TMP/$name.pcap" \
        "$ZN_BUILD/mailvac" --maildir "$ZN_TMP/$name.maildir" "$@" "$PASSWORD" \
        >"$ZN_TMP/$name.out" 2>"$ZN_TMP/$name.err") || status=$?
    wait "$server_pid" 2>/dev/null || true
}

# The messages stored in NAME's Maildir that are whole, byte for byte,
# as message numbers ("1 2 3").
stored() {
    python3 - "$ZN_TMP/mailbox" "$ZN_TMP/$1.maildir/new" <<'PYTHON'
import os, sys
box, new = sys.argv[1:3]
files = [open(os.path.join(new, f), "rb").read() for f in os.listdir(new)] if os.path.isdir(new) else []
found = []
for n, name in enumerate(sorted(os.listdir(box)), 1):
    data = open(os.path.join(box, name), "rb").read().replace(b"\r\n", b"\n")
    data = b"\n".join(l[1:] if l.startswith(b".") else l for l in data.split(b"\n"))
    if data in files:
        found.append(str(n))
print(" ".join(found), "of", len(files))
PYTHON
}
commands() { sed -n 's/^command //p' "$ZN_TMP/$1.report" | awk '{print $1}' | tr '\n' ' ' | sed 's/ $//'; }
deleted() { sed -n 's/^command DELE //p' "$ZN_TMP/$1.report" | tr '\n' ' ' | sed 's/ $//'; }
# The pcap file does not hold TEXT anywhere (in any frame).
pcap_lacks() { python3 -c 'import sys; sys.exit(sys.argv[2].encode() in open(sys.argv[1], "rb").read())' "$@"; }

# ---------------------------------------------------------------- mailbox over TLS
# name | server behaviour | mailvac arguments | first commands the server must see
ok_cases=(
    "tls-by-name|tls=$GOOD|--tls --cafile $CERTS/ca.pem alice@$NAME|USER PASS STAT CAPA LIST RETR"
    "tls-by-address|tls=$GOOD|--tls --cafile $CERTS/ca.pem alice@$SERVER|USER PASS STAT CAPA LIST RETR"
    "tls-pinned|tls=$GOOD,port=1995|--tls --port 1995 --fingerprint $PIN alice@$SERVER|USER PASS STAT"
    "starttls|starttls=$GOOD|--starttls --cafile=$CERTS/ca.pem alice@$NAME|STLS USER PASS STAT CAPA"
)
for entry in "${ok_cases[@]}"; do
    IFS='|' read -r name behaviour args first <<<"$entry"
    # shellcheck disable=SC2086 # the arguments are words
    run "$name" "$behaviour" $args
    problems=()
    [ "$status" = 1 ] || problems+=("exit status $status")
    grep -q '^tls started' "$ZN_TMP/$name.report" || problems+=("no TLS session")
    [ "$(stored "$name")" = "1 2 3 of 3" ] || problems+=("stored: $(stored "$name")")
    [ "$(deleted "$name")" = "1 2 3" ] || problems+=("DELE for [$(deleted "$name")]")
    [[ "$(commands "$name")" == "$first "*" QUIT" ]] || problems+=("commands: $(commands "$name")")
    grep -q ERROR "$ZN_TMP/$name.err" && problems+=("$(grep ERROR "$ZN_TMP/$name.err")")
    pcap_lacks "$ZN_TMP/$name.pcap" "$PASSWORD" || problems+=("the password is in the pcap file")
    pcap_lacks "$ZN_TMP/$name.pcap" "USER alice" || problems+=("USER went out in the clear")
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$name: three messages stored byte for byte and deleted over TLS"
    else
        zn_fail "$name: ${problems[*]}"
        sed 's/^/    | /' "$ZN_TMP/$name.err" "$ZN_TMP/$name.report" | tail -12
    fi
done

# --port without TLS: the same dialogue in the clear, on another port.
run plain-port port=1110 --port 1110 "alice@$NAME"
problems=()
[ "$status" = 1 ] || problems+=("exit status $status")
grep -q '^tls' "$ZN_TMP/plain-port.report" && problems+=("TLS was started")
[ "$(stored plain-port)" = "1 2 3 of 3" ] || problems+=("stored: $(stored plain-port)")
[ "$(commands plain-port | cut -d' ' -f1-3)" = "USER PASS STAT" ] || problems+=("commands: $(commands plain-port)")
[ ${#problems[@]} -eq 0 ] && zn_pass "plain-port: --port 1110 without TLS: three messages stored" ||
    zn_fail "plain-port: ${problems[*]}"

# ---------------------------------------------------------------- refused
# name | server behaviour | mailvac arguments | the line mailvac must print
refused_cases=(
    "wrong-name|tls=$GOOD|--tls --cafile $CERTS/ca.pem alice@$WRONG|^ERROR: the server's certificate is for $NAME, $SERVER, not for $WRONG: connect by a name it is for"
    "wrong-address|tls=$GOOD|--tls --cafile $CERTS/ca.pem alice@$OTHER|^ERROR: the server's certificate is for $NAME, $SERVER, not for $OTHER: connect by a name it is for"
    "unknown-ca|tls=$GOOD|--tls alice@$NAME|^ERROR: the server's certificate comes from a CA this system does not know \(ZepNet test CA\): give that CA with --cafile FILE \(or pin this certificate: --fingerprint $PIN\)$"
    "other-ca|tls=$GOOD|--tls --cafile $CERTS/other-ca.pem alice@$NAME|^ERROR: the server's certificate comes from a CA this system does not know"
    "wrong-fingerprint|tls=$GOOD|--tls --fingerprint ${PIN//[0-9A-F]/0} alice@$NAME|^ERROR: the server's certificate has the fingerprint $PIN, not the one given with --fingerprint"
    "expired|tls=$EXPIRED|--tls --cafile $CERTS/ca.pem alice@$NAME|^ERROR: the server's certificate expired on 2020-12-31 00:00 UTC: the server's administrator must renew it"
    "starttls-wrong-name|starttls=$GOOD|--starttls --cafile $CERTS/ca.pem alice@$WRONG|^ERROR: the server's certificate is for $NAME"
    "not-tls|port=995|--tls --cafile $CERTS/ca.pem alice@$NAME|^ERROR: (the server closed the connection during the TLS handshake|TLS handshake failed)"
)
for entry in "${refused_cases[@]}"; do
    IFS='|' read -r name behaviour args line <<<"$entry"
    LISTEN=$SERVER
    [ "$name" = wrong-address ] && LISTEN=$OTHER
    # shellcheck disable=SC2086 # the arguments are words
    run "$name" "$behaviour" $args
    problems=()
    [ "$status" = 1 ] || problems+=("exit status $status")
    # (the progress line "waiting..." ends in a CR alone)
    tr '\r' '\n' <"$ZN_TMP/$name.err" | grep -qE -- "$line" ||
        problems+=("no line /$line/ but: $(tr '\r' '\n' <"$ZN_TMP/$name.err" | grep -v '^$')")
    [ "$(grep -c ERROR "$ZN_TMP/$name.err")" = 1 ] || problems+=("not one ERROR line")
    case $name in
        starttls-*) [ "$(commands "$name")" = STLS ] || problems+=("commands: $(commands "$name")") ;;
        *) [ -z "$(commands "$name")" ] || problems+=("commands: $(commands "$name")") ;;
    esac
    grep -q '^clear' "$ZN_TMP/$name.report" && problems+=("sent in the clear: $(grep '^clear' "$ZN_TMP/$name.report")")
    pcap_lacks "$ZN_TMP/$name.pcap" "USER" || problems+=("USER is in the pcap file")
    pcap_lacks "$ZN_TMP/$name.pcap" "$PASSWORD" || problems+=("the password is in the pcap file")
    [ -z "$(ls -A "$ZN_TMP/$name.maildir/new" 2>/dev/null)" ] || problems+=("something was stored")
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$name: refused before the login: $(tr "\r" "\n" <"$ZN_TMP/$name.err" | grep ERROR | cut -c1-80)..."
    else
        zn_fail "$name: ${problems[*]}"
        sed 's/^/    | /' "$ZN_TMP/$name.report" | tail -6
    fi
done

LISTEN=$SERVER

# ---------------------------------------------------------------- STLS refused
run stls-refused stls-refused --starttls --cafile "$CERTS/ca.pem" "alice@$NAME"
problems=()
[ "$status" = 1 ] || problems+=("exit status $status")
[ "$(commands stls-refused)" = "STLS QUIT" ] || problems+=("commands: $(commands stls-refused)")
tr '\r' '\n' <"$ZN_TMP/stls-refused.err" | grep -q "^ERROR: the server does not offer STLS, so the login was not sent" ||
    problems+=("no line saying so: $(cat "$ZN_TMP/stls-refused.err")")
pcap_lacks "$ZN_TMP/stls-refused.pcap" "$PASSWORD" || problems+=("the password is in the pcap file")
[ ${#problems[@]} -eq 0 ] && zn_pass "stls-refused: -ERR to STLS: one line, QUIT, no USER and no PASS" ||
    zn_fail "stls-refused: ${problems[*]}"

# ---------------------------------------------------------------- cut off
# The server stops in the middle of message 2, with or without close_notify.
for cut in cut cut-notify; do
    run "$cut" "tls=$GOOD,$cut=2" --tls --cafile "$CERTS/ca.pem" "alice@$NAME"
    problems=()
    [ "$status" = 1 ] || problems+=("exit status $status")
    grep -q "^cut 2" "$ZN_TMP/$cut.report" || problems+=("the server did not cut message 2")
    [ "$(stored "$cut")" = "1 of 1" ] || problems+=("stored: $(stored "$cut")")
    [ "$(deleted "$cut")" = 1 ] || problems+=("DELE for [$(deleted "$cut")]")
    if [ "$cut" = cut ]; then
        grep -q "^ERROR: the server's TLS stream ended without close_notify" "$ZN_TMP/$cut.err" ||
            problems+=("no ERROR line for the cut: $(cat "$ZN_TMP/$cut.err")")
    fi
    [ ${#problems[@]} -eq 0 ] && zn_pass "$cut: message 2 cut off: message 1 stored and deleted, message 2 neither" ||
        zn_fail "$cut: ${problems[*]}"
done

# ---------------------------------------------------------------- trace file
# With the text trace on (headers and dumps), over STLS: the trace holds
# the clear STLS and then the TLS records, and nowhere the password.
mkdir -p "$ZN_TMP/trace-cfg"
{ cat "$ZN_TMP/cfg/ZEPNET.CFG"; printf 'DEBUG.PROTO = TCP\nDEBUG.MODE = ALL\n'; } >"$ZN_TMP/trace-cfg/ZEPNET.CFG"
CFG=$ZN_TMP/trace-cfg run trace "starttls=$GOOD" --starttls --cafile "$CERTS/ca.pem" "alice@$NAME"
problems=()
[ "$(deleted trace)" = "1 2 3" ] || problems+=("DELE for [$(deleted trace)]")
if detail=$(python3 "$here/mailvac_expect.py" trace "$ZN_TMP/trace.run/ZEPNET.DBG" "$PASSWORD" STLS); then :; else
    problems+=("$detail")
fi
grep -q '^0000 : 17 03 03 ' "$ZN_TMP/trace.run/ZEPNET.DBG" || problems+=("no TLS application data record in the trace")
pcap_lacks "$ZN_TMP/trace.pcap" "$PASSWORD" || problems+=("the password is in the pcap file")
[ ${#problems[@]} -eq 0 ] && zn_pass "trace: TLS records in ZEPNET.DBG ($detail), the password in neither it nor the pcap" ||
    zn_fail "trace: ${problems[*]}"

zn_finish
