#!/usr/bin/env bash
# Runs every fuzz target in BUILD for SECONDS each, starting from its seed
# corpus (tests/fuzz/corpus/<target>/, left unchanged), then replays the
# seeds once more as a regression check.
set -uo pipefail
build_dir=$1
seconds=${2:-60}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
status=0
found=0
for target in "$build_dir"/tests/fuzz_*; do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    seeds="$source_dir/tests/fuzz/corpus/$name"
    work=$(mktemp -d "/tmp/zepnet-$name-XXXXXX")
    mkdir -p "$seeds"
    echo "fuzzing $name for ${seconds}s"
    if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="$seconds" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 12); then
        echo "$name: the fuzzer found a failure (see above)"
        status=1
    fi
    if [ -n "$(ls -A "$seeds")" ]; then
        # A failing seed is in the corpus already: no artifact in the checkout.
        if ! ASAN_OPTIONS=detect_leaks=0 "$target" -runs=0 -artifact_prefix="$work/" "$seeds" \
                >"$work/replay.log" 2>&1; then
            echo "$name: replaying the corpus failed"; tail -n 20 "$work/replay.log"; status=1
        fi
    fi
    rm -rf "$work"
done
if [ "$found" = 0 ]; then echo "no fuzz targets were built"; exit 1; fi
exit $status
