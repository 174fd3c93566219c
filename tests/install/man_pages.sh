#!/usr/bin/env bash
# Each manual page renders without a single warning, with groff (all
# warnings on) and through man -l as a user reads it, and has the sections
# a reader looks for.
set -uo pipefail
source=${ZEPNET_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zepnet-man-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
passes=0
failures=0

check() {
    local name=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
        echo "ok   - $name"
    else
        failures=$((failures + 1))
        echo "FAIL - $name"
    fi
}

# Silent and successful: no output on standard error at all.
quiet() {
    "$@" >"$scratch/out" 2>"$scratch/err"
    local status=$?
    sed 's/^/    /' "$scratch/err"
    [ "$status" = 0 ] && [ ! -s "$scratch/err" ]
}

has_sections() {
    local page=$1 section
    shift
    for section in "$@"; do
        if ! grep -q "^$section\$" "$scratch/$page.txt"; then
            echo "    $page: no $section section"
            return 1
        fi
    done
}

for page in daytime.1 mailvac.1 yakline.1 zepnet.cfg.5; do
    file=$source/man/$page
    check "$page: groff -man -ww finds nothing to warn about" quiet groff -man -ww -z "$file"
    check "$page: man -l renders it quietly" \
        quiet env MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man --warnings=w -l "$file"
    cp "$scratch/out" "$scratch/$page.txt"
    check "$page: has its sections" has_sections "$page" NAME SYNOPSIS DESCRIPTION \
        ENVIRONMENT FILES EXAMPLES "SEE ALSO"
done
for page in daytime.1 mailvac.1 yakline.1; do
    check "$page: tells the options, exit status and running without root" \
        has_sections "$page" OPTIONS "EXIT STATUS" NOTES
    check "$page: shows a TAP device the user owns" \
        grep -q "ip tuntap add dev .* mode tap user" "$source/man/$page"
done
check "zepnet.cfg.5: lists the keywords" has_sections zepnet.cfg.5 KEYWORDS
for page in daytime.1 mailvac.1 yakline.1 zepnet.cfg.5; do
    check "$page: says that masked secrets can spoil the pcap checksums" \
        grep -q "checksums" "$scratch/$page.txt"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
