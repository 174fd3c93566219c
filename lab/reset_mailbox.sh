#!/bin/bash
# Usage: reset_mailbox.sh [USER...]
# Puts each mailbox back to its starting state: alice with her three
# messages, every other user (bob, carol) empty. Default: alice.
set -euo pipefail
. "$(dirname "$0")/mailbox_common.sh"
lab_need_root
[ $# -gt 0 ] || set -- alice
for user in "$@"; do
    mailbox_empty "$user"
    if [ "$user" = alice ]; then mailbox_fill_alice; fi
    echo "mailbox $user: $(lab_message_count "$user") messages"
done
