#!/bin/bash
# The programs' command-line options, without a network device or a
# configuration file: --help and --version answer and exit 0, an unknown
# option or a missing value is named in one line on standard error with
# status 2, and the command lines without options still end as before.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
for program in daytime mailvac yakline; do
    [ -x "$ZN_BUILD/$program" ] || { echo "FAIL - $ZN_BUILD/$program is not built"; exit 1; }
done
scratch=$(mktemp -d /tmp/zepnet-options-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL - no version in CMakeLists.txt"; exit 1; }

# run PROGRAM ARG...: runs it without a device or a configuration, in an
# empty directory; sets $status, $out (standard output, then what the
# stack said on its console) and $err.
run() {
    local program=$1
    shift
    status=0
    (cd "$scratch" && timeout 10 env -u ZEPNET_PKTDRV -u ZEPNET_CFG -u ZEPNET.CFG \
        ZEPNET_CONSOLE="$scratch/console" "$ZN_BUILD/$program" "$@" \
        >"$scratch/out" 2>"$scratch/err" </dev/null) || status=$?
    out=$(cat "$scratch/out"; cat "$scratch/console" 2>/dev/null || true)
    err=$(cat "$scratch/err")
}

# program | arguments | status | what standard output and the console hold
# (a grep -E pattern, or "" for nothing) | what standard error holds
# (likewise)
cases=(
    "daytime|--help|0|^Usage: daytime \[options\] server|"
    "mailvac|--help|0|^Usage: mailvac \[options\] userid@server \[password\]|"
    "yakline|--help|0|^Usage: yakline|"
    "daytime|--version|0|^daytime \(ZepNet\) $version\$|"
    "mailvac|--version|0|^mailvac \(ZepNet\) $version\$|"
    "yakline|--version|0|^yakline \(ZepNet\) $version\$|"
    "daytime|-p --help|0|^Usage: daytime|"
    "daytime|--bogus|2||^daytime: unknown option '--bogus' \(try 'daytime --help'\)\$"
    "mailvac|-x user@host|2||^mailvac: unknown option '-x' \(try 'mailvac --help'\)\$"
    "yakline|-|2||^yakline: unknown option '-' \(try 'yakline --help'\)\$"
    "daytime|--print=yes|2||^daytime: option '--print' takes no value"
    "mailvac|--mbox|2||^mailvac: option '--mbox' needs a value \(try 'mailvac --help'\)\$"
    "mailvac|--mbox a --maildir b u@h|2||^mailvac: give --mbox or --maildir, not both"
    "mailvac|--password-fd x u@h|2||^mailvac: --password-fd needs a file descriptor number"
    "mailvac|--password-fd 0 u@h secret|2||^mailvac: the password is read from a file: give no password word"
    "mailvac|--password-file $scratch/none u@h|3||^mailvac: cannot read the password: $scratch/none: No such file or directory\$"
    "mailvac|--maildir /dev/null/box u@h pw|3||^mailvac: cannot deliver to /dev/null/box: Not a directory\$"
    "mailvac|--tls --cafile $scratch/none u@h pw|3||^mailvac: cannot use the CA file $scratch/none: No such file or directory\$"
    "mailvac|--starttls --cafile /dev/null u@h pw|3||^mailvac: cannot use the CA file /dev/null: "
    "mailvac|--cafile /dev/null u@h pw|2||^mailvac: --cafile needs --tls or --starttls"
    # Without options, as before: the usage lines, and the missing device.
    "daytime||3|^   DAYTIME  server  \[addminutes\]\$|"
    "mailvac||3|^mailvac userid@server password\$|"
    "daytime|-p|3|^   DAYTIME  server  \[addminutes\]\$|"
    "mailvac|--keep|3|^mailvac userid@server password\$|"
    "daytime|-- --help|1|NO PACKET DRIVER FOUND|"
    "mailvac|user@host -secret|1|NO PACKET DRIVER FOUND|"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r program args want_status want_out want_err <<<"$entry"
    # shellcheck disable=SC2086 # the arguments are words
    run "$program" $args
    problems=()
    [ "$status" = "$want_status" ] || problems+=("status $status, expected $want_status")
    if [ -n "$want_out" ]; then
        grep -qE -- "$want_out" <<<"$out" || problems+=("standard output lacks /$want_out/")
    elif [ -n "$out" ]; then
        problems+=("standard output is not empty: $out")
    fi
    if [ -n "$want_err" ]; then
        grep -qE -- "$want_err" <<<"$err" || problems+=("standard error lacks /$want_err/")
        [ "$(wc -l <"$scratch/err")" = 1 ] || problems+=("standard error is not one line")
    elif [ -n "$err" ]; then
        problems+=("standard error is not empty: $err")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$program $args: status $status"
    else
        zn_fail "$program $args: ${problems[*]}"
    fi
    rm -f "$scratch/console"
done

# Every option and variable is in the help.
for entry in "daytime|-n --sntp -p --print -s --quiet --help --version ZEPNET_PKTDRV ZEPNET_CFG ZEPNET_CONSOLE ZEPNET_PCAP ZEPNET_CLOCK_FILE" \
    "mailvac|--mbox --maildir -q --keep --password-file --password-fd --tls --starttls --port --cafile --fingerprint --help --version ZEPNET_PKTDRV ZEPNET_CFG ZEPNET_CONSOLE ZEPNET_PCAP" \
    "yakline|--help --version ZEPNET_PKTDRV ZEPNET_CFG ZEPNET_CONSOLE ZEPNET_PCAP"; do
    IFS='|' read -r program words <<<"$entry"
    run "$program" --help
    missing=()
    for word in $words; do grep -qe "$word" <<<"$out" || missing+=("$word"); done
    [ ${#missing[@]} -eq 0 ] && zn_pass "$program --help names every option and variable" ||
        zn_fail "$program --help lacks ${missing[*]}"
done
zn_finish
