#!/usr/bin/env bash
# The main job: installs what is needed, builds ZepNet, and runs the three
# programs against real servers in a private test network.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$source_dir/scripts/setup.sh"
"$source_dir/scripts/build.sh" "$source_dir/build"
exec "$source_dir/lab/demo.sh" "$source_dir/build"
