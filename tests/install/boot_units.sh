#!/usr/bin/env bash
# The set-up's clean-up after an install: the units and init scripts of the
# server packages (dovecot, inetd) are enabled, then disabled by the same
# routine setup.sh runs, inside a private mount namespace over copies of the
# directories involved, so the machine's own services are never touched.
# Afterwards nothing of theirs starts at boot: no systemd "wants" link and
# no System V start link is left.
set -uo pipefail
source=${ZEPNET_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$(dirname "$0")/../skip.sh"
if [ "$(id -u)" != 0 ]; then
    zn_skip "needs root (a private mount namespace)"
fi
for package in dovecot-core openbsd-inetd; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        zn_skip "$package is not installed (scripts/setup.sh installs it)"
    fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zepnet-boot-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# What the machine has now, to compare with afterwards.
machine_state() {
    find /etc/systemd/system /etc/rc?.d -maxdepth 2 \( -name 'dovecot*' -o -name '*inetd*' \) \
        2>/dev/null | sort
}
machine_state >"$scratch/before"

cat >"$scratch/inside.sh" <<'INSIDE'
set -uo pipefail
source_dir=$1
scratch=$2
for dir in /etc/systemd/system /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d \
    /etc/rc4.d /etc/rc5.d /etc/rc6.d /etc/rcS.d /var/lib/systemd/deb-systemd-helper-enabled \
    /var/lib/systemd/deb-systemd-helper-masked; do
    [ -d "$dir" ] || continue
    copy="$scratch/copy$dir"
    mkdir -p "$copy"
    cp -a "$dir/." "$copy/"
    mount --bind "$copy" "$dir"
done
starts_at_boot() {
    find /etc/systemd/system -path '*.wants/*' \( -name 'dovecot*' -o -name '*inetd*' \) | grep -q . ||
        ls /etc/rc[2-5].d 2>/dev/null | grep -qE '^S[0-9]*(dovecot|openbsd-inetd)$'
}
# As a fresh install leaves them: enabled.
systemctl enable --no-reload dovecot.service dovecot.socket inetd.service >/dev/null 2>&1
update-rc.d dovecot defaults >/dev/null 2>&1
update-rc.d openbsd-inetd defaults >/dev/null 2>&1
if ! starts_at_boot; then echo "could not enable the units to begin with"; exit 2; fi
source "$source_dir/scripts/boot_units.sh"
disable_boot_units dovecot-core openbsd-inetd
find /etc/systemd/system -path '*.wants/*' \( -name 'dovecot*' -o -name '*inetd*' \)
ls /etc/rc[2-5].d | grep -E 'dovecot|inetd' | sed 's/^/rc: /'
if starts_at_boot; then exit 1; fi
exit 0
INSIDE

passes=0
failures=0
unshare --mount --propagation private bash "$scratch/inside.sh" "$source" "$scratch"
status=$?
if [ "$status" = 0 ]; then
    passes=$((passes + 1)); echo "ok   - dovecot and inetd no longer start at boot"
else
    failures=$((failures + 1)); echo "FAIL - dovecot and inetd no longer start at boot (status $status)"
fi
machine_state >"$scratch/after"
if cmp -s "$scratch/before" "$scratch/after"; then
    passes=$((passes + 1)); echo "ok   - the machine's own boot links are as they were"
else
    failures=$((failures + 1)); echo "FAIL - the machine's own boot links changed"
    diff "$scratch/before" "$scratch/after" | sed 's/^/    /'
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
