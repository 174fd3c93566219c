#!/bin/bash
# Unpacks Debian's chrony package into LAB_CHRONY_ROOT, without installing
# it: installing would replace systemd-timesyncd and enable a service that
# sets this machine's clock. `apt-get download` fetches the .deb and
# `dpkg-deb -x` unpacks its files; no package script runs and dpkg's
# database is left as it was. The lab runs the unpacked chronyd in its
# namespace, with -x (never touch the clock) and its own configuration.
# Does nothing when LAB_CHRONYD is already there. Run as root.
set -euo pipefail
. "$(dirname "$0")/common.sh"
[ -x "$LAB_CHRONYD" ] && exit 0
lab_need_root
mkdir -p "$(dirname "$LAB_CHRONY_ROOT")"
work=$(mktemp -d "$LAB_CHRONY_ROOT.new-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# apt downloads as its own unprivileged user where it can write.
chown _apt "$work" 2>/dev/null || true
if ! (cd "$work" && apt-get download -qq chrony >&2) 2>/dev/null; then
    apt-get update -qq >&2
    (cd "$work" && apt-get download -qq chrony >&2)
fi
deb=$(ls "$work"/chrony_*.deb)
dpkg-deb -x "$deb" "$work/root"
chmod 755 "$work/root"
[ -x "$work/root/usr/sbin/chronyd" ] || lab_die "no usr/sbin/chronyd in $deb"
# The libraries it links: their packages (libcap2, libedit2, libgnutls30,
# ...) are installed when missing; a library package starts nothing.
libs=()
for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//' | tr -d ' '); do
    case $dep in lib*) ;; *) continue ;; esac
    dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' ||
        libs+=("$dep")
done
if [ ${#libs[@]} -gt 0 ]; then
    lab_say "installing the libraries chronyd needs: ${libs[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${libs[@]}" >&2
fi
missing=$(ldd "$work/root/usr/sbin/chronyd" | awk '/not found/ { print $1 }')
[ -z "$missing" ] || lab_die "chronyd cannot find these libraries: $missing"
cp "$deb" "$work/root/"
rm -rf "$LAB_CHRONY_ROOT"
mv -T "$work/root" "$LAB_CHRONY_ROOT" 2>/dev/null || [ -x "$LAB_CHRONYD" ]
lab_say "unpacked $(basename "$deb") into $LAB_CHRONY_ROOT"
