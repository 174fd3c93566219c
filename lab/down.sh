#!/bin/bash
# Stops the servers that up.sh started (by their pid files), deletes the
# lab's namespaces with their devices, and removes the lab's state.
set -euo pipefail
. "$(dirname "$0")/common.sh"
lab_need_root
lab_lock

lab_stop "$(lab_chronyd_pidfile)" chronyd
lab_stop "$(lab_inetd_pidfile)" inetd
lab_stop "$(lab_dovecot_pidfile)" dovecot
lab_stop "$(lab_dnsmasq_pidfile)" dnsmasq
# Stand-in servers that tests started and left behind.
for pidfile in "$LAB_STATE"/standin/*.pid; do
    [ -e "$pidfile" ] && lab_stop "$pidfile" python3
done

for ns in "$LAB_CLIENT_NS" "$LAB_NS"; do
    if lab_ns_exists "$ns"; then
        ip netns del "$ns"
    fi
done
case "$LAB_STATE" in
    /tmp/?* | /run/?* | /var/tmp/?*) rm -rf "$LAB_STATE" ;;
esac
lab_say "down"
