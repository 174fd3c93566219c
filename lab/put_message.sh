#!/bin/bash
# Usage: put_message.sh USER < MESSAGE
# Delivers one message, as given on standard input, into USER's mailbox.
set -euo pipefail
. "$(dirname "$0")/mailbox_common.sh"
lab_need_root
[ $# -eq 1 ] || { echo "usage: $0 USER < MESSAGE" >&2; exit 2; }
mailbox_put "$1"
