#!/usr/bin/env bash
# Installs the build into a staging prefix and uses it as an outside project
# would: the programs, manual pages, library, headers, pkg-config file and
# CMake package are in place; the example under examples/ configures with
# find_package(ZepNet) and builds; pkg-config gives flags that compile and
# link it too; and the source tree configures as a subdirectory of another
# project.
set -uo pipefail
build=${ZEPNET_BUILD:?ZEPNET_BUILD names the build directory}
source=${ZEPNET_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zepnet-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
stage=$scratch/stage
passes=0
failures=0

check() {
    local name=$1
    shift
    if "$@" >"$scratch/last.log" 2>&1; then
        passes=$((passes + 1))
        echo "ok   - $name"
    else
        failures=$((failures + 1))
        echo "FAIL - $name"
        sed 's/^/    /' "$scratch/last.log" | tail -n 30
    fi
}

version=$(sed -n 's/^#define ZEPNET_VERSION "\(.*\)"$/\1/p' "$build/generated/zepnet_version.h")
check "the build knows its version ($version)" test -n "$version"

check "cmake --install into a staging prefix" cmake --install "$build" --prefix "$stage"

libdir=$(cd "$stage" && dirname "$(find . -name libzepnet.a | head -n 1)")
libdir=${libdir#./}
for file in bin/daytime bin/mailvac bin/yakline \
    share/man/man1/daytime.1 share/man/man1/mailvac.1 share/man/man1/yakline.1 \
    share/man/man5/zepnet.cfg.5 \
    "$libdir/libzepnet.a" "$libdir/libzepnet_platform.a" "$libdir/pkgconfig/zepnet.pc" \
    "$libdir/cmake/ZepNet/ZepNetConfig.cmake" "$libdir/cmake/ZepNet/ZepNetConfigVersion.cmake" \
    include/zepnet/stack/zepnet.h include/zepnet/stack/zepnet_version.h \
    include/zepnet/platform/pktdrv.h include/zepnet/platform/host.h; do
    check "installed: $file" test -f "$stage/$file"
done

# A program built the CMake way against the staged package.
check "examples/ configures with find_package(ZepNet)" \
    cmake -S "$source/examples" -B "$scratch/example" -G Ninja -DCMAKE_PREFIX_PATH="$stage"
check "examples/ builds" cmake --build "$scratch/example"
# Without a packet driver it says so and stops with status 1, as the
# programs do: the library linked in and ran.
run_example() {
    local out status
    out=$(env -u ZEPNET_PKTDRV ZEPNET_CONSOLE="$scratch/console.txt" "$1" 2>&1)
    status=$?
    echo "$out"
    cat "$scratch/console.txt" 2>/dev/null
    [ "$status" = 1 ] && grep -q "^ZepNet $version\$" <<<"$out" &&
        grep -q "NO PACKET DRIVER FOUND" "$scratch/console.txt"
}
check "the example runs and finds no driver" run_example "$scratch/example/whoami"

# The same program built with the flags pkg-config gives.
export PKG_CONFIG_PATH="$stage/$libdir/pkgconfig"
check "pkg-config knows zepnet $version" test "$(pkg-config --modversion zepnet)" = "$version"
check "pkg-config --cflags --libs zepnet" pkg-config --cflags --libs zepnet
# shellcheck disable=SC2046
check "the example builds with pkg-config's flags" \
    g++ -std=c++20 -o "$scratch/whoami-pc" "$source/examples/whoami.cpp" $(pkg-config --cflags --libs zepnet)
check "the pkg-config build runs and finds no driver" run_example "$scratch/whoami-pc"

# The tree as a subdirectory of another project: its own paths must not
# depend on the top-level source directory.
mkdir -p "$scratch/outer"
cat >"$scratch/outer/CMakeLists.txt" <<OUTER
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES CXX)
add_subdirectory("$source" zepnet)
add_executable(whoami "$source/examples/whoami.cpp")
target_link_libraries(whoami PRIVATE zepnet)
OUTER
check "configures as a subdirectory of another project" \
    cmake -S "$scratch/outer" -B "$scratch/outer/build" -G Ninja
check "as a subdirectory it offers the programs" \
    bash -c "ninja -C '$scratch/outer/build' -t targets all | grep -q '^zepnet/daytime:'"
check "as a subdirectory a program of the outer project builds against it" \
    ninja -C "$scratch/outer/build" -j 2 whoami

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
