#!/usr/bin/env bash
# Runs every test: the check that includes run down the layers, the unit
# and simulation tests (built with g++, and again with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer), the install into a
# staging prefix with a program built against it, the manual pages and the
# set-up's boot units, the real-peer tests against the Linux kernel and
# real servers in private network namespaces, the wire-level tests with
# hand-built frames, the fuzz targets for a bounded time with their corpus
# replayed, and the demo. Needs root for the network namespaces.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${ZEPNET_FUZZ_SECONDS:-60}
failed=()

step() { echo; echo "==== $*"; }
run() {
    local name=$1
    shift
    if "$@"; then echo "---- $name: passed"; else echo "---- $name: FAILED"; failed+=("$name"); fi
}

step "includes run down the layers"
run "layer check" "$source_dir/scripts/check_layers.sh"

step "setup"
"$source_dir/scripts/setup.sh" || exit 1

step "build with g++ (warnings are errors)"
run "g++ build" "$source_dir/scripts/build.sh" "$source_dir/build" || true

step "build with clang, sanitizers and fuzz targets (warnings are errors)"
run "clang build" env CXX=clang++ "$source_dir/scripts/build.sh" "$source_dir/build-sanitize" -DZEPNET_FUZZ=ON

step "unit and simulation tests (g++)"
run "unit tests" ctest --test-dir "$source_dir/build" -L unit -j "$(nproc)" --output-on-failure

step "unit and simulation tests (clang, ASan + UBSan)"
run "sanitized unit tests" env ASAN_OPTIONS=detect_leaks=0 \
    ctest --test-dir "$source_dir/build-sanitize" -L unit -j "$(nproc)" --output-on-failure

step "install into a staging prefix, a program built against it; manual pages; boot units"
run "install, manual pages, boot units" ctest --test-dir "$source_dir/build" -L install --output-on-failure

step "fuzz targets (${fuzz_seconds} s each, then the corpus replayed)"
run "fuzzing" "$source_dir/tests/fuzz/run.sh" "$source_dir/build-sanitize" "$fuzz_seconds"

step "real-peer tests (Linux kernel, dnsmasq, dovecot, inetd)"
run "real-peer tests" ctest --test-dir "$source_dir/build" -L realpeer --output-on-failure

step "wire-level tests (hand-built frames over TAP)"
run "wire-level tests" ctest --test-dir "$source_dir/build" -L wire --output-on-failure

# The demo, whose first line must be its first heading (what apt-get and
# the build print goes to a log file).
demo() {
    local out status
    out=$(mktemp)
    "$source_dir/scripts/demo.sh" | tee "$out"
    status=${PIPESTATUS[0]}
    if ! head -n 1 "$out" | grep -q '^==== '; then
        echo "demo: printed something before its first heading"
        status=1
    fi
    rm -f "$out"
    return "$status"
}

step "the demo: the three programs against real servers"
run "demo" demo

echo
if [ "${#failed[@]}" -gt 0 ]; then
    echo "test.sh: failed steps: ${failed[*]}"
    exit 1
fi
echo "test.sh: every step passed"
