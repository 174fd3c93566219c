#!/bin/bash
# Usage: run_on.sh pc1|pc2|pc1-bootp PROGRAM [ARGUMENT...]
# Runs a ZepNet program as lab station pc1 (TAP zt0) or pc2 (TAP zt1): inside
# the lab namespace, with the station's driver variable and configuration
# directory. pc1-bootp is pc1 taking its settings from BOOTP.
set -euo pipefail
. "$(dirname "$0")/common.sh"
[ $# -ge 2 ] || { echo "usage: $0 pc1|pc2|pc1-bootp PROGRAM [ARGUMENT...]" >&2; exit 2; }
station=$1
shift
case "$station" in
    pc1 | pc1-bootp) tap=$PC1_TAP mac=$PC1_MAC ;;
    pc2) tap=$PC2_TAP mac=$PC2_MAC ;;
    *) echo "unknown station $station" >&2; exit 2 ;;
esac
exec ip netns exec "$LAB_NS" env ZEPNET_PKTDRV="tap:$tap,mac=$mac" \
    ZEPNET_CFG="$LAB_DIR/$station" "$@"
