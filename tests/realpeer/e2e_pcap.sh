#!/bin/bash
# The pcap trace of the programs in the lab: daytime and mailvac, as station
# pc1, each with ZEPNET_PCAP set. tcpdump reads both files; daytime's holds
# the name lookup and the TIME connection, mailvac's the POP3 dialogue with
# the password masked and nowhere in the clear.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
. "$here/../../lab/testing.sh"

lab_test_begin mailvac

# read_pcap NAME: tcpdump's reading of NAME.pcap into NAME.tcpdump.
read_pcap() {
    tcpdump -nn -A -r "$LAB_OUT/$1.pcap" >"$LAB_OUT/$1.tcpdump" 2>"$LAB_OUT/$1.tcpdump-err"
}

# ---------------------------------------------------------------- daytime
LAB_PROGRAM_ENV=(ZEPNET_CLOCK_FILE="$LAB_OUT/clock" ZEPNET_PCAP="$LAB_OUT/daytime.pcap")
lab_program pc1 30 daytime "$BUILD/daytime" time.zepnet.test
unset LAB_PROGRAM_ENV
zn_check "daytime ran (status $LAB_STATUS)" [ "$LAB_STATUS" = 0 ]
zn_check "daytime: tcpdump reads the file" read_pcap daytime
zn_check "daytime: the name lookup" grep -qE "> $LAB_ADDR\.53: .* A\? time\.zepnet\.test" \
    "$LAB_OUT/daytime.tcpdump"
zn_check "daytime: the handshake with port 37" \
    grep -qE "$LAB_ADDR\.37 > $PC1_IP\.[0-9]+: Flags \[S\.\]" "$LAB_OUT/daytime.tcpdump"
zn_check "daytime: the four bytes of time" \
    grep -qE "$LAB_ADDR\.37 > $PC1_IP\.[0-9]+: Flags \[[^]]*P[^]]*\], seq 1:5," "$LAB_OUT/daytime.tcpdump"

# ---------------------------------------------------------------- mailvac
"$LAB_DIR/reset_mailbox.sh" alice >/dev/null
LAB_PROGRAM_ENV=(ZEPNET_PCAP="$LAB_OUT/mailvac.pcap")
lab_program pc1 60 mailvac "$BUILD/mailvac" alice@mail.zepnet.test "$ALICE_PASSWORD"
unset LAB_PROGRAM_ENV
zn_check "mailvac ran (status $LAB_STATUS)" [ "$LAB_STATUS" = 1 ]
zn_check "mailvac: tcpdump reads the file" read_pcap mailvac
zn_check "mailvac: the dialogue is there" grep -q "USER alice" "$LAB_OUT/mailvac.tcpdump"
zn_check "mailvac: the password is masked" grep -q "PASS \*\{${#ALICE_PASSWORD}\}" "$LAB_OUT/mailvac.tcpdump"
zn_check "mailvac: the password is nowhere in the file" \
    bash -c "! grep -aq '$ALICE_PASSWORD' '$LAB_OUT/mailvac.pcap'"

zn_finish
