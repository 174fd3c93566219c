#!/usr/bin/env bash
# Builds ZepNet into DIR (default build/) with the compiler CXX names
# (default g++). Extra arguments go to cmake.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build}
shift || true
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPNET_WERROR=ON "$@" >/dev/null
ninja -C "$build_dir" -j "$(nproc)"
