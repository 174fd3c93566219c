#!/bin/bash
# Usage: fill_mailbox.sh USER COUNT [SIZE]
# Adds COUNT messages to USER's mailbox (carol is the one meant for this).
# Each message has a numbered subject and body lines of printable text; with
# SIZE its body is made about SIZE bytes long (one line of text per 72 bytes).
set -euo pipefail
. "$(dirname "$0")/mailbox_common.sh"
lab_need_root
[ $# -ge 2 ] || { echo "usage: $0 USER COUNT [SIZE]" >&2; exit 2; }
user=$1 count=$2 size=${3:-0}
for n in $(seq "$count"); do
    {
        printf 'From: Lab <lab@zepnet.test>\nTo: %s@zepnet.test\n' "$user"
        printf 'Subject: Filler message %d of %d\nMessage-ID: <fill-%d-%s@zepnet.test>\n\n' \
            "$n" "$count" "$n" "$(date +%s%N)"
        printf 'Message %d, body line 1.\n' "$n"
        if [ "$size" -gt 0 ]; then
            # Lines of 71 characters and a line feed, each one numbered.
            awk -v n="$n" -v lines=$((size / 72)) 'BEGIN {
                pad = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
                for (i = 1; i <= lines; i++) {
                    s = sprintf("m%d l%07d ", n, i);
                    while (length(s) < 71) s = s pad;
                    print substr(s, 1, 71);
                }
            }'
        fi
    } | mailbox_put "$user"
done
echo "mailbox $user: $(lab_message_count "$user") messages"
