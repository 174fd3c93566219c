#!/usr/bin/env bash
# The main job: installs what is needed, builds the three programs, and runs
# them against real servers in a private test network. What apt-get and the
# build print goes to a log file, named in the first heading.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$source_dir/build
mkdir -p "$build_dir"
log=$build_dir/demo-setup.log

printf '==== Installing packages and building the programs (output in %s)\n' "$log"
: >"$log"
if ! "$source_dir/scripts/setup.sh" >>"$log" 2>&1; then
    echo "demo: installing the packages failed: $(grep -v '^[[:space:]]*$' "$log" | tail -n 1) (log: $log)"
    exit 1
fi
if ! ZEPNET_TARGETS="daytime mailvac yakline" "$source_dir/scripts/build.sh" "$build_dir" >>"$log" 2>&1; then
    echo "demo: building the programs failed (log: $log)"
    exit 1
fi
exec "$source_dir/lab/demo.sh" "$build_dir"
