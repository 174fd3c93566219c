# The helpers of the mailvac tests against the lab's dovecot: sourced after
# lab_test_begin, with DOVECOT_LOG naming dovecot's log file.

# snapshot USER: copies the mailbox's messages, in delivery order, to
# $LAB_OUT/USER.snapshot for the checker.
snapshot() {
    rm -rf "$LAB_OUT/$1.snapshot"
    mkdir -p "$LAB_OUT/$1.snapshot"
    cp "$(lab_maildir "$1")"/new/* "$LAB_OUT/$1.snapshot/" 2>/dev/null || true
}

# run_mailvac NAME LIMIT ARG...: mailvac as pc1; the dovecot log lines it
# caused end up in $LAB_OUT/NAME.dovecot.
run_mailvac() {
    local name=$1 limit=$2 start
    shift 2
    start=$(stat -c %s "$DOVECOT_LOG")
    lab_program pc1 "$limit" "$name" "$BUILD/mailvac" "$@"
    sleep 0.3 # dovecot logs the end of the session just after it
    tail -c +$((start + 1)) "$DOVECOT_LOG" >"$LAB_OUT/$name.dovecot"
}

# verdict NAME TEXT PROBLEM...: pass when no problem was given.
verdict() {
    local name=$1 text=$2
    shift 2
    if [ $# -eq 0 ]; then
        zn_pass "$text"
    else
        zn_fail "$text: $*"
        lab_show "$name"
        [ -s "$LAB_OUT/$name.dovecot" ] && sed 's/^/    dovecot| /' "$LAB_OUT/$name.dovecot" | tail -8
    fi
    return 0
}
