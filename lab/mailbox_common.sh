# shellcheck shell=bash
# Routines that write test mailboxes (Maildir). Sourced by the mailbox scripts.

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

MAILBOX_SEQ=0

# mailbox_create USER: an empty Maildir owned by the lab's mail account.
mailbox_create() {
    local dir
    dir=$(lab_maildir "$1")
    mkdir -p "$dir/new" "$dir/cur" "$dir/tmp"
    chown -R "$LAB_MAIL_USER:" "$LAB_STATE/mail/$1"
    chmod -R u+rwX,go-rwx "$LAB_STATE/mail/$1"
}

# mailbox_empty USER: removes every message and the server's index files.
mailbox_empty() {
    rm -rf "$LAB_STATE/mail/$1"
    mailbox_create "$1"
}

# mailbox_put USER: delivers the message on standard input. File names sort
# in delivery order, which is the order the server numbers them in.
mailbox_put() {
    local dir name
    dir=$(lab_maildir "$1")
    [ -d "$dir/new" ] || mailbox_create "$1"
    MAILBOX_SEQ=$((MAILBOX_SEQ + 1))
    name=$(printf '%s.%09d.zepnet-lab' "$(date +%s%N)" "$MAILBOX_SEQ")
    cat >"$dir/tmp/$name"
    chown "$LAB_MAIL_USER:" "$dir/tmp/$name"
    chmod 600 "$dir/tmp/$name"
    mv "$dir/tmp/$name" "$dir/new/$name"
}

# alice's standing mailbox: three messages, the second with lines that
# start with a dot (the server doubles the dot on the wire).
mailbox_fill_alice() {
    mailbox_put alice <<'MSG'
From: Bob <bob@zepnet.test>
To: Alice <alice@zepnet.test>
Subject: First message
Date: Mon, 05 Oct 2015 06:26:08 +0000
Message-ID: <first@zepnet.test>

Hello Alice,

this is the first message in your lab mailbox.
MSG
    mailbox_put alice <<'MSG'
From: Carol <carol@zepnet.test>
To: Alice <alice@zepnet.test>
Subject: Dots at the start of lines
Date: Mon, 05 Oct 2015 06:27:00 +0000
Message-ID: <dots@zepnet.test>

The next lines start with a dot:
.signature line with one dot
..two dots in front
.
The line before this one held a single dot.
MSG
    mailbox_put alice <<'MSG'
From: Dave <dave@zepnet.test>
To: Alice <alice@zepnet.test>
Subject: Third message
Date: Mon, 05 Oct 2015 06:28:00 +0000
Message-ID: <third@zepnet.test>

	A line that starts with a tab.
Trailing blanks here   
Last line.
MSG
}
