#!/usr/bin/env bash
# Checks that every #include "..." under stack/ and programs/ runs down the
# layers: core < config < link < ip < transport < socket < names < trace
# < net < programs. A file may include its own layer's headers and the
# public header of a lower layer (stack/LAYER/LAYER.h, and the few others
# named below); it may not include a higher layer, another layer's private
# header, a path with "../", or a platform header outside the layers that
# stand on the host (core, link, net) and the programs. Needs no build.
# Exits 1 and names each offending file and include.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir" || exit 2

layers=(core config link ip transport socket names trace net programs)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# The public headers of each layer, beside stack/LAYER/LAYER.h.
declare -A public=(
    [core/records.h]=1      # the shared records, which zepnet.h gives the programs
    [core/wire_fields.h]=1  # big-endian field access, part of what core.h gives
    [config/settings.h]=1   # the settings record, which zepnet.h gives the programs
    [transport/tcp.h]=1
    [transport/udp.h]=1
)

# Private headers another layer may include, as "LAYER HEADER", with why.
declare -A allowed=(
    # The transports write the IP header of what they send and read the
    # one of what they receive, in place in the frame.
    ["transport ip/ip_header.h"]=1
)

# Which layers may include the platform's headers.
declare -A on_host=([core]=1 [link]=1 [net]=1 [programs]=1)

failures=0
fail() {
    echo "$1: #include \"$2\": $3"
    failures=$((failures + 1))
}

layer_of_file() {
    case $1 in
        stack/zepnet.h | programs/*) echo programs ;;
        stack/*/*) local rest=${1#stack/}; echo "${rest%%/*}" ;;
    esac
}

while IFS= read -r file; do
    from=$(layer_of_file "$file")
    [ -n "$from" ] || continue
    while IFS= read -r header; do
        case $header in
            ../* | */../*) fail "$file" "$header" "a path up out of the include root"; continue ;;
        esac
        dir=${header%%/*}
        if [ "$header" != "$dir" ] && [ -n "${rank[$dir]:-}" ] && [ "$dir" != programs ]; then
            to=$dir
            if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
                fail "$file" "$header" "layer $from includes higher layer $to"
            elif [ "$to" != "$from" ] && [ "$header" != "$to/$to.h" ] &&
                [ -z "${public[$header]:-}" ] && [ -z "${allowed[$from $header]:-}" ]; then
                fail "$file" "$header" "layer $from includes a private header of layer $to"
            fi
        elif [ "$header" = zepnet.h ]; then
            [ "$from" = programs ] || fail "$file" "$header" "layer $from includes the programs' header"
        elif [ -f "platform/$header" ]; then
            [ -n "${on_host[$from]:-}" ] ||
                fail "$file" "$header" "layer $from includes a platform header (core gives host.h)"
        elif [ "$from" = programs ]; then
            continue  # the programs' own headers and the generated version header
        elif [ "$header" = "$dir" ]; then
            fail "$file" "$header" "not from the stack root (write LAYER/$header)"
        else
            fail "$file" "$header" "no such layer header"
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find stack programs -name '*.h' -o -name '*.cpp' | sort)

if [ "$failures" -ne 0 ]; then
    echo "check_layers: $failures include(s) against the layer order" >&2
    exit 1
fi
echo "check_layers: every include runs down the layers"
