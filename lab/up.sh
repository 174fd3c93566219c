#!/bin/bash
# Builds the lab network and starts its servers. Safe to run again: what is
# already there is left as it is, what is missing is made or started.
#
#   namespace zepnet-lab:  bridge br0 198.51.100.1/24 with the TAP devices
#                          zt0 (pc1) and zt1 (pc2) and one end of a veth pair;
#                          dnsmasq (DNS + BOOTP), dovecot (POP3 on 110 with
#                          STLS, POP3S on 995), inetd (TIME), chronyd (NTP)
#   namespace zepnet-lab-client: the veth pair's other end, 198.51.100.20/24,
#                          for kernel-side clients (check.sh, test stand-ins)
#
# Nothing is routed out of the namespaces; addresses are 198.51.100.0/24 only.
set -euo pipefail
. "$(dirname "$0")/common.sh"
. "$LAB_DIR/mailbox_common.sh"
lab_need_root
lab_install_all
lab_lock

# ------------------------------------------------------------ network
make_namespace() {
    lab_ns_exists "$1" || ip netns add "$1"
    # IPv4 only: keeps neighbour discovery and router solicitations off the TAPs.
    ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
        net.ipv6.conf.default.disable_ipv6=1
    ip -n "$1" link set lo up
}
make_namespace "$LAB_NS"
make_namespace "$LAB_CLIENT_NS"

if ! ip -n "$LAB_NS" link show br0 >/dev/null 2>&1; then
    ip -n "$LAB_NS" link add br0 type bridge stp_state 0 forward_delay 0
fi
ip -n "$LAB_NS" addr replace "$LAB_ADDR/$LAB_PREFIX" dev br0
ip -n "$LAB_NS" link set br0 up

for tap in "$PC1_TAP" "$PC2_TAP"; do
    if ! ip -n "$LAB_NS" link show "$tap" >/dev/null 2>&1; then
        lab_exec ip tuntap add dev "$tap" mode tap
    fi
    ip -n "$LAB_NS" link set "$tap" master br0 up
done

if ! ip -n "$LAB_NS" link show vlab0 >/dev/null 2>&1; then
    ip -n "$LAB_NS" link add vlab0 type veth peer name vclient0 netns "$LAB_CLIENT_NS"
fi
ip -n "$LAB_NS" link set vlab0 master br0 up
ip -n "$LAB_CLIENT_NS" addr replace "$LAB_CLIENT_ADDR/$LAB_PREFIX" dev vclient0
ip -n "$LAB_CLIENT_NS" link set vclient0 up

mkdir -p "$LAB_STATE"
chmod 755 "$LAB_STATE"

# running_with_settings PIDFILE COMM NEW CURRENT: true when COMM runs and
# its settings file CURRENT already says what NEW says (NEW is dropped);
# otherwise a running COMM is stopped and NEW becomes CURRENT, for the
# caller to start it.
running_with_settings() {
    local pidfile=$1 comm=$2 new=$3 current=$4
    if lab_pid_of "$pidfile" "$comm" >/dev/null; then
        if cmp -s "$new" "$current"; then
            rm -f "$new"
            return 0
        fi
        lab_say "restarting $comm with new settings"
        lab_stop "$pidfile" "$comm"
    fi
    mv "$new" "$current"
    return 1
}

# ------------------------------------------------------------ dnsmasq
# A server that runs with other settings than up.sh would give it now (a lab
# started by an older checkout) is restarted with the new ones.
start_dnsmasq() {
    local dir=$LAB_STATE/dnsmasq d=$LAB_DOMAIN args
    mkdir -p "$dir"
    # shellcheck disable=SC2054 # the commas are within dnsmasq's values
    args=(--conf-file=/dev/null --no-resolv --no-hosts --no-poll
        --interface=br0 --bind-interfaces --user=root --group=root
        --pid-file="$dir/dnsmasq.pid" --log-facility="$dir/dnsmasq.log"
        --log-queries --log-dhcp
        --domain="$d" --local="/$d/"
        --host-record="time.$d,$LAB_ADDR"
        --host-record="mail.$d,$LAB_ADDR"
        --host-record="lab.$d,$LAB_ADDR"
        --host-record="$LAB_POP_WRONG_NAME,$LAB_ADDR"
        --host-record="client.$d,$LAB_CLIENT_ADDR"
        --host-record="$LAB_STANDIN_NAME,$LAB_CLIENT_ADDR"
        --host-record="pc1.$d,pc1,$PC1_IP"
        --host-record="pc2.$d,pc2,$PC2_IP"
        --cname="pop.$d,mail.$d"
        --dhcp-range="${LAB_ADDR%.*}.0,static,$LAB_NETMASK,1h"
        --dhcp-host="$PC1_MAC,$PC1_IP,pc1"
        --dhcp-host="$PC2_MAC,$PC2_IP,pc2"
        --dhcp-option=option:router,"$LAB_ADDR"
        --dhcp-option=option:dns-server,"$LAB_ADDR"
        --dhcp-option=option:domain-name,"$d"
        --dhcp-leasefile="$dir/dnsmasq.leases")
    # The TLS server's name is mail's unless lab.env says otherwise.
    [ "$LAB_POP_TLS_NAME" = "mail.$d" ] || args+=(--host-record="$LAB_POP_TLS_NAME,$LAB_ADDR")
    printf '%s\n' "${args[@]}" >"$dir/args.new"
    running_with_settings "$(lab_dnsmasq_pidfile)" dnsmasq "$dir/args.new" "$dir/args" && return 0
    : >"$dir/dnsmasq.log"
    touch "$dir/dnsmasq.leases"
    lab_exec dnsmasq 9>&- "${args[@]}"
    wait_for_pid "$(lab_dnsmasq_pidfile)" dnsmasq
}

# ------------------------------------------------------------ dovecot
start_dovecot() {
    local dir=$LAB_STATE/dovecot uid gid
    if ! id -u "$LAB_MAIL_USER" >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$LAB_MAIL_USER"
    fi
    uid=$(id -u "$LAB_MAIL_USER")
    gid=$(id -g "$LAB_MAIL_USER")
    mkdir -p "$dir/run" "$dir/state" "$LAB_STATE/mail"
    chmod 755 "$LAB_STATE/mail"
    for user in alice bob carol; do
        if [ ! -d "$(lab_maildir "$user")" ]; then
            mailbox_create "$user"
            [ "$user" = alice ] && mailbox_fill_alice
        fi
    done
    umask 077
    printf 'alice:{PLAIN}%s\nbob:{PLAIN}%s\ncarol:{PLAIN}%s\n' \
        "$ALICE_PASSWORD" "$BOB_PASSWORD" "$CAROL_PASSWORD" >"$dir/users"
    umask 022
    # dovecot's auth process reads it as the dovecot account.
    chgrp dovecot "$dir/users"
    chmod 640 "$dir/users"
    cat >"$dir/dovecot.conf.new" <<CONF
# Standalone configuration of the lab's POP3 server (written by lab/up.sh).
# Certificate: $(cat "$LAB_TLS_DIR/server.sha256")
protocols = pop3
listen = $LAB_ADDR
instance_name = zepnet-lab
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
info_log_path = $dir/dovecot.log
debug_log_path = $dir/dovecot.log
login_greeting = ZepNet lab POP3 ready
# TLS on port 995 from the first byte, and STLS on port 110, where the
# plaintext login stays allowed for clients without TLS.
ssl = yes
ssl_cert = <$LAB_TLS_DIR/server.pem
ssl_key = <$LAB_TLS_DIR/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
auth_verbose = yes
first_valid_uid = $uid
last_valid_uid = $uid
first_valid_gid = $gid
mail_location = maildir:$LAB_STATE/mail/%u/Maildir
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/users
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$LAB_STATE/mail/%u
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    address = $LAB_ADDR
    port = 110
  }
  inet_listener pop3s {
    address = $LAB_ADDR
    port = 995
    ssl = yes
  }
}
CONF
    # The certificate's fingerprint is part of the text, so a new
    # certificate restarts the server too.
    running_with_settings "$(lab_dovecot_pidfile)" dovecot "$dir/dovecot.conf.new" "$dir/dovecot.conf" && return 0
    : >"$dir/dovecot.log"
    lab_exec dovecot -c "$dir/dovecot.conf" 9>&-
    wait_for_pid "$(lab_dovecot_pidfile)" dovecot
}

# ------------------------------------------------------------ inetd
# openbsd-inetd writes its pid file under /run: it gets a private mount
# namespace in which the lab's own run directory is mounted on /run, so the
# host's /run is left alone and the pid file is readable from outside.
start_inetd() {
    local dir=$LAB_STATE/inetd
    mkdir -p "$dir/run"
    lab_pid_of "$(lab_inetd_pidfile)" inetd >/dev/null && return 0
    rm -f "$dir/run/inetd.pid"
    printf '%s\n' '# TIME (RFC 868), served by inetd itself.' \
        'time	stream	tcp	nowait	root	internal' >"$dir/inetd.conf"
    # LIBMOUNT_UTAB and -n keep mount from writing its table under /run.
    LIBMOUNT_UTAB=$dir/utab lab_exec unshare --mount --propagation private sh -c \
        'mount -n --bind "$1" /run && exec inetd "$2"' sh "$dir/run" "$dir/inetd.conf" 9>&-
    wait_for_pid "$(lab_inetd_pidfile)" inetd
}

# ------------------------------------------------------------ chronyd
# stop_stray_chronyd CONFIG: a lab chronyd whose pid file is gone (a lab
# taken down by a down.sh that did not know chronyd yet) still holds its old
# namespace: found by its program, the unpacked one, and its configuration
# file, and ended by PID.
stop_stray_chronyd() {
    local exe pid
    exe=$(readlink -f "$LAB_CHRONYD")
    for pid in $(pgrep -x chronyd || true); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ] || continue
        tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$1" || continue
        lab_say "ending a chronyd left from an earlier lab (PID $pid)"
        kill -TERM "$pid" 2>/dev/null || true
    done
}

# The unpacked chronyd (get_chrony.sh) as the lab's NTP server: -x keeps it
# off this machine's clock; it serves that clock at stratum 8 as its local
# reference, has no time sources, and no command socket or port, so it
# shares nothing with a chronyd the machine may run. It binds its port as
# root, then runs as LAB_NTP_USER.
start_chronyd() {
    local dir=$LAB_STATE/chrony
    if ! id -u "$LAB_NTP_USER" >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$LAB_NTP_USER"
    fi
    mkdir -p "$dir/run" "$dir/state" "$dir/log"
    chown "$LAB_NTP_USER:" "$dir/run" "$dir/state" "$dir/log"
    cat >"$dir/chrony.conf.new" <<CONF
# Configuration of the lab's NTP server (written by lab/up.sh).
local stratum 8
allow ${LAB_ADDR%.*}.0/$LAB_PREFIX
bindaddress $LAB_NTP_ADDR
port 123
cmdport 0
bindcmdaddress /
pidfile $dir/run/chronyd.pid
driftfile $dir/state/drift
dumpdir $dir/state
ntsdumpdir $dir/state
logdir $dir/log
CONF
    running_with_settings "$(lab_chronyd_pidfile)" chronyd "$dir/chrony.conf.new" "$dir/chrony.conf" && return 0
    stop_stray_chronyd "$dir/chrony.conf"
    : >"$dir/chronyd.log"
    lab_exec "$LAB_CHRONYD" -x -u "$LAB_NTP_USER" -f "$dir/chrony.conf" \
        -l "$dir/chronyd.log" 9>&-
    wait_for_pid "$(lab_chronyd_pidfile)" chronyd
}

# wait_for_pid PIDFILE COMM: up to 10 s for the daemon to write its pid file.
wait_for_pid() {
    local i
    for i in $(seq 100); do
        lab_pid_of "$1" "$2" >/dev/null && return 0
        sleep 0.1
    done
    lab_die "$2 did not start (see $LAB_STATE)"
}

# Waits (10 s at most) until something listens on TCP port $1 in the lab.
wait_for_port() {
    local i
    for i in $(seq 100); do
        lab_exec ss -Htln "sport = :$1" | grep -q . && return 0
        sleep 0.1
    done
    lab_die "nothing listens on TCP port $1"
}

# Waits (10 s at most) until something listens on UDP port $1 in the lab.
wait_for_udp_port() {
    local i
    for i in $(seq 100); do
        lab_exec ss -Huln "sport = :$1" | grep -q . && return 0
        sleep 0.1
    done
    lab_die "nothing listens on UDP port $1"
}

"$LAB_DIR/get_chrony.sh"
start_dnsmasq
"$LAB_DIR/make_certs.sh"
start_dovecot
start_inetd
start_chronyd
wait_for_port 110
wait_for_port 995
wait_for_port 37
wait_for_udp_port 123
lab_say "up: $LAB_NS (br0 $LAB_ADDR/$LAB_PREFIX, $PC1_TAP=pc1 $PC1_IP, $PC2_TAP=pc2 $PC2_IP), client $LAB_CLIENT_NS $LAB_CLIENT_ADDR, state $LAB_STATE"
