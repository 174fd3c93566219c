#!/usr/bin/env bash
# Builds ZepNet into DIR (default build/) with the compiler CXX names
# (default g++). Extra arguments go to cmake. ZEPNET_TARGETS, when set,
# names the only targets to build (for example "daytime mailvac yakline").
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build}
shift || true
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPNET_WERROR=ON "$@" >/dev/null
# shellcheck disable=SC2086 # the target names are words
ninja -C "$build_dir" -j "$(nproc)" ${ZEPNET_TARGETS:-}
