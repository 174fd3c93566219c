#!/usr/bin/env bash
# When the lab cannot come up, the demo says so in one line with the reason
# (and where the full log is), and takes down what it had made. The lab here
# is a private one that fails halfway: its first namespace is made, the
# second has a name the kernel refuses. Nothing of the shared lab is used.
source "$(dirname "$0")/lib.sh"
zn_require_root
ZN_TMP=$(mktemp -d /tmp/zepnet-nolab-XXXXXX)
trap zn_cleanup EXIT

export LAB_NS="zt-nolab-$$" LAB_CLIENT_NS="zt-nolab/$$" LAB_STATE="$ZN_TMP/state" \
    LAB_LOCK="$ZN_TMP/lab.lock"
source_dir=${ZEPNET_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}

status=0
"$source_dir/lab/demo.sh" "$ZN_BUILD" >"$ZN_TMP/out" 2>"$ZN_TMP/err" || status=$?
sed 's/^/    out: /' "$ZN_TMP/out"
sed 's/^/    err: /' "$ZN_TMP/err"

zn_check "the demo fails (status $status)" [ "$status" -ne 0 ]
zn_check "one line on standard error" [ "$(grep -c . "$ZN_TMP/err")" = 1 ]
zn_check "it says the lab cannot come up, with the reason and the log" \
    grep -qE '^lab: error: the lab cannot come up: .*netns.* \(log: /[^ ]+\)$' "$ZN_TMP/err"
log=$(sed -n 's/.*(log: \(.*\))$/\1/p' "$ZN_TMP/err")
zn_check "the log is there" test -s "$log"
rm -f "$log"
zn_check "what was made is taken down again" bash -c "! ip netns list | grep -qw '^$LAB_NS'"
if ip netns list | grep -qw "^$LAB_NS"; then ip netns del "$LAB_NS"; fi
zn_finish
