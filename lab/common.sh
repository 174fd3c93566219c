# shellcheck shell=bash
# Shared routines of the lab scripts. Sourced, never run.

LAB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lab.env
. "$LAB_DIR/lab.env"

: "${LAB_LOCK:=/tmp/zepnet-lab.lock}"
# The system's own python3 (its process name is then exactly python3).
LAB_PYTHON=/usr/bin/python3

lab_say() { echo "lab: $*"; }
lab_die() { echo "lab: error: $*" >&2; exit 1; }

lab_need_root() {
    [ "$(id -u)" = 0 ] || lab_die "run me as root (network namespaces, TAP devices)"
}

# lab_install COMMAND:PACKAGE...: installs each package whose command is
# missing. Package scripts are kept from starting their services on this
# machine: the lab runs its own copies inside the namespace.
lab_install() {
    local pair missing=()
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null 2>&1 || [ -e "${pair%%:*}" ] ||
            missing+=("${pair#*:}")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    lab_say "installing ${missing[*]}"
    local policy=/usr/sbin/policy-rc.d made_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        made_policy=1
    fi
    local rc=0
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >&2 || rc=$?
    if [ "$rc" = 0 ]; then
        # Their services stay off at boot too, as the set-up leaves them.
        # shellcheck source=../scripts/boot_units.sh
        . "$LAB_DIR/../scripts/boot_units.sh"
        disable_boot_units "${missing[@]}" >&2
    fi
    [ "$made_policy" = 1 ] && rm -f "$policy"
    [ "$rc" = 0 ] || lab_die "apt-get install ${missing[*]} failed"
}

lab_install_all() {
    lab_install ip:iproute2 /usr/bin/python3:python3 dnsmasq:dnsmasq-base \
        dovecot:dovecot-core /usr/lib/dovecot/pop3:dovecot-pop3d \
        inetd:openbsd-inetd unshare:util-linux flock:util-linux \
        tmux:tmux /etc/services:netbase openssl:openssl
}

# Serialises everything that uses the lab (tests, the demo, up and down), so
# that two runs never share or tear down each other's lab. The holder's
# children see LAB_LOCK_HELD and do not lock again.
lab_lock() {
    [ "${LAB_LOCK_HELD:-}" = 1 ] && return 0
    exec 9>"$LAB_LOCK"
    flock -w "${LAB_LOCK_WAIT:-900}" 9 || lab_die "the lab is busy (lock $LAB_LOCK)"
    export LAB_LOCK_HELD=1
}

# lab_pid_of PIDFILE COMM: prints the PID from PIDFILE when that process is
# alive and still the program COMM (so that a reused PID is never taken).
lab_pid_of() {
    local pid
    [ -r "$1" ] || return 1
    pid=$(tr -dc 0-9 <"$1")
    [ -n "$pid" ] && [ -d "/proc/$pid" ] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] || return 1
    echo "$pid"
}

# lab_stop PIDFILE COMM: ends that one process (TERM, then KILL after 5 s).
lab_stop() {
    local pid i
    pid=$(lab_pid_of "$1" "$2") || { rm -f "$1"; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 50); do
        [ -d "/proc/$pid" ] || break
        sleep 0.1
    done
    if [ -d "/proc/$pid" ]; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
}

lab_ns_exists() { ip netns list 2>/dev/null | grep -qw "^$1"; }

lab_dnsmasq_pidfile() { echo "$LAB_STATE/dnsmasq/dnsmasq.pid"; }
lab_dovecot_pidfile() { echo "$LAB_STATE/dovecot/run/master.pid"; }
lab_inetd_pidfile() { echo "$LAB_STATE/inetd/run/inetd.pid"; }
lab_chronyd_pidfile() { echo "$LAB_STATE/chrony/run/chronyd.pid"; }

# True when the namespaces exist and every server is running.
lab_is_up() {
    lab_ns_exists "$LAB_NS" && lab_ns_exists "$LAB_CLIENT_NS" &&
        lab_pid_of "$(lab_dnsmasq_pidfile)" dnsmasq >/dev/null &&
        lab_pid_of "$(lab_dovecot_pidfile)" dovecot >/dev/null &&
        lab_pid_of "$(lab_inetd_pidfile)" inetd >/dev/null &&
        lab_pid_of "$(lab_chronyd_pidfile)" chronyd >/dev/null
}

lab_exec() { ip netns exec "$LAB_NS" "$@"; }
lab_client_exec() { ip netns exec "$LAB_CLIENT_NS" "$@"; }

# lab_chronyd_query ADDRESS [LIMIT]: the unpacked chronyd as a kernel-side
# NTP client in the client namespace: one exchange with ADDRESS, then it
# prints "System clock wrong by S seconds (ignored)" and exits. -Q (with -x
# for good measure) leaves the clock alone; its pid file and the missing
# command socket keep it apart from any other chronyd.
lab_chronyd_query() {
    local tmp rc=0
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/zepnet-chronyq-XXXXXX")
    lab_client_exec timeout -k 2 "${2:-10}" "$LAB_CHRONYD" -Q -x -u root -f /dev/null \
        "pidfile $tmp/chronyd.pid" "cmdport 0" "bindcmdaddress /" \
        "server $1 iburst maxsamples 1" 9>&- || rc=$?
    rm -rf "$tmp"
    return "$rc"
}

# lab_maildir USER: the user's Maildir.
lab_maildir() { echo "$LAB_STATE/mail/$1/Maildir"; }

# lab_message_count USER: messages in the mailbox (new and cur).
lab_message_count() {
    local dir
    dir=$(lab_maildir "$1")
    find "$dir/new" "$dir/cur" -type f 2>/dev/null | wc -l
}
