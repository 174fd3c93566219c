#!/bin/bash
# mailvac over TLS end to end: the stack as lab station pc1 empties
# mailboxes on the lab's dovecot over --tls (port 995) and --starttls (port
# 110), checking the certificate against the lab's CA; dovecot is refused
# when it is reached by a name its certificate is not for, without the CA,
# and with the wrong fingerprint, and then sees no login attempt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
. "$here/../../lab/testing.sh"
[ -n "${LAB_POP_TLS_NAME:-}" ] || zn_skip "the lab has no POP3 server with TLS"

lab_test_begin mailvac
DOVECOT_LOG=$LAB_STATE/dovecot/dovecot.log
CA=$LAB_TLS_DIR/ca.pem

. "$here/lab_mailvac.sh"

# ---------------------------------------------------------------- mailboxes
# name | user | mailvac options
ok_cases=(
    "tls|alice|--tls --cafile $CA"
    "starttls|carol|--starttls --cafile $CA"
    "pinned|alice|--tls --fingerprint $(cat "$LAB_TLS_DIR/server.sha256")"
)
"$LAB_DIR/reset_mailbox.sh" alice bob carol >/dev/null
"$LAB_DIR/fill_mailbox.sh" carol 20 20000 >/dev/null
for entry in "${ok_cases[@]}"; do
    IFS='|' read -r name user options <<<"$entry"
    [ "$name" = pinned ] && "$LAB_DIR/reset_mailbox.sh" alice >/dev/null
    password_var=${user^^}_PASSWORD
    snapshot "$user"
    # shellcheck disable=SC2086 # the options are words
    run_mailvac "$name" 120 $options "$user@$LAB_POP_TLS_NAME" "${!password_var}"
    problems=()
    [ "$LAB_STATUS" = 1 ] || problems+=("exit status $LAB_STATUS, expected 1")
    if detail=$("$LAB_PYTHON" "$here/mailvac_expect.py" dialogue "$LAB_OUT/$name.out" \
        "$LAB_OUT/$user.snapshot"); then :; else problems+=("$detail"); detail=""; fi
    [ "$(lab_message_count "$user")" = 0 ] ||
        problems+=("$(lab_message_count "$user") messages left on the server")
    grep -q "Disconnected: Logged out" "$LAB_OUT/$name.dovecot" ||
        problems+=("dovecot did not log a QUIT (Logged out)")
    grep -q "TLS" "$LAB_OUT/$name.dovecot" || problems+=("dovecot did not log a TLS session")
    verdict "$name" "$name: mailvac $options $user@$LAB_POP_TLS_NAME${detail:+ ($detail)}" "${problems[@]}"
done

# ---------------------------------------------------------------- refused
# name | mailvac options and server | what mailvac must say
refused_cases=(
    "wrong-name|--tls --cafile $CA alice@$LAB_POP_WRONG_NAME|^ERROR: the server's certificate is for $LAB_POP_TLS_NAME, not for $LAB_POP_WRONG_NAME"
    "by-address|--tls --cafile $CA alice@$LAB_ADDR|^ERROR: the server's certificate is for $LAB_POP_TLS_NAME, not for $LAB_ADDR"
    "unknown-ca|--tls alice@$LAB_POP_TLS_NAME|^ERROR: the server's certificate comes from a CA this system does not know"
    "starttls-unknown-ca|--starttls alice@$LAB_POP_TLS_NAME|^ERROR: the server's certificate comes from a CA this system does not know"
    "wrong-fingerprint|--tls --fingerprint $(sed 's/[0-9A-F]/0/g' "$LAB_TLS_DIR/server.sha256") alice@$LAB_POP_TLS_NAME|^ERROR: the server's certificate has the fingerprint $(cat "$LAB_TLS_DIR/server.sha256"), not the one"
)
"$LAB_DIR/reset_mailbox.sh" alice >/dev/null
for entry in "${refused_cases[@]}"; do
    IFS='|' read -r name args line <<<"$entry"
    # shellcheck disable=SC2086 # the arguments are words
    run_mailvac "$name" 60 $args "$ALICE_PASSWORD"
    problems=()
    [ "$LAB_STATUS" = 1 ] || problems+=("exit status $LAB_STATUS, expected 1")
    tr '\r' '\n' <"$LAB_OUT/$name.out" | grep -qE -- "$line" || problems+=("no line /$line/")
    grep -q "user=<alice>" "$LAB_OUT/$name.dovecot" && problems+=("dovecot saw a login")
    grep -q "Login:" "$LAB_OUT/$name.dovecot" && problems+=("dovecot logged a login")
    [ "$(lab_message_count alice)" = 3 ] || problems+=("alice has $(lab_message_count alice) messages, not 3")
    verdict "$name" "$name: refused before the login" "${problems[@]}"
done

zn_finish
