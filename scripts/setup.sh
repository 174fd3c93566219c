#!/usr/bin/env bash
# Installs everything ZepNet needs to build, test and run its demo on a
# Debian 12 machine. Run as root. Safe to run again.
#
# The machine's services are left as they were: nothing that is installed
# here starts while it is installed, and a newly installed package whose
# services would start at the next boot (dovecot, inetd) gets them disabled
# right after the install. Packages that were already there are left alone.
#
# The lab's NTP server, chrony, is not installed at all (its package would
# replace systemd-timesyncd and set this machine's clock at boot): its
# package is only unpacked into a directory of its own (lab/get_chrony.sh).
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    libgtest-dev libgmock-dev libncurses-dev
    iproute2 iputils-ping netbase python3 tmux socat tcpdump
    groff-base man-db
    openssl libssl-dev
    dnsmasq-base dovecot-core dovecot-pop3d openbsd-inetd
)

installed_packages() {
    dpkg-query -W -f='${Status} ${Package}\n' 2>/dev/null |
        awk '$1 == "install" && $3 == "installed" { print $4 }' | sort
}

source "$(dirname "$0")/boot_units.sh"

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    fi
    # The lab starts its own private servers; keep the packages' system
    # services from starting while they are installed.
    made_policy=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
        made_policy=1
    fi
    before=$(mktemp)
    installed_packages >"$before"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
    # Everything that came in, the packages asked for and their
    # dependencies alike.
    mapfile -t new_packages < <(installed_packages | comm -13 "$before" -)
    rm -f "$before"
    disable_boot_units "${new_packages[@]}"
    if [ "$made_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
fi

if [ "$(id -u)" = 0 ]; then
    "$(dirname "$0")/../lab/get_chrony.sh"
fi
