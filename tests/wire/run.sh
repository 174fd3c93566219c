#!/usr/bin/env bash
# Runs one wire-level test script (tests/wire/NAME.py) in a namespace of its
# own, with a TAP device whose kernel side has no address: the script plays
# the stack's peer with frames it builds itself.
#
#   run.sh NAME
source "$(dirname "$0")/../realpeer/lib.sh"
name=$1
zn_namespace "w$name"
DEV=zw0
zn_exec ip tuntap add dev "$DEV" mode tap
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_exec ip link set "$DEV" up
status=0
zn_exec env WIRE_DEV="$DEV" ZEPNET_BUILD="$ZN_BUILD" PYTHONDONTWRITEBYTECODE=1 \
    timeout 300 python3 "$(dirname "$0")/$name.py" || status=$?
exit "$status"
