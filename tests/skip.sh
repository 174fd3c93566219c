# Sourced by the shell tests: zn_skip REASON ends a test that cannot run on
# this machine with status 77, which ctest counts as skipped. Under CI
# (CI=true) a test that cannot run fails instead, so that a missing tool or
# missing root can never pass there unnoticed.
zn_skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: cannot run here, and CI=true allows no skip: $*"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}
