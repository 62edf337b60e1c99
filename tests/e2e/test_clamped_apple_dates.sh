#!/usr/bin/env bash
# SOURCE_DATE_EPOCH and the dates an Apple side file gives a file: one later
# than the epoch is recorded in the HFS catalog as the epoch, as the
# kernel's hfs driver shows.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"
have python3 || skip_test "python3 not installed"
need_kread
cd "$WORK" || exit 1

# pict with a Netatalk AppleDouble (version 2) side file whose dates entry
# (id 8: created, modified, backed up, accessed; seconds from 2000-01-01
# UTC) says 2030.
mkdir -p apple/.AppleDouble && echo data >apple/pict
python3 - apple/.AppleDouble/pict 1900000000 <<'PY'
import struct, sys
when = int(sys.argv[2]) - 946684800
finder = b"TEXTttxt" + bytes(24)
dates = struct.pack(">iiii", when, when, when, when)
head = struct.pack(">II16sH", 0x00051607, 0x00020000, b"", 2)
off = len(head) + 2 * 12
entries = struct.pack(">III", 9, off, len(finder)) + struct.pack(">III", 8, off + len(finder), len(dates))
open(sys.argv[1], "wb").write(head + entries + finder + dates)
PY
find apple -exec touch -d @1600000000 {} +

begin_case "a side-file date after the epoch"
TZ=UTC SOURCE_DATE_EPOCH=1700000000 build_image apple apple.iso -quiet -hfs -netatalk apple
kread_start apple apple.iso --fs hfs
kread_wait
assert_eq "kernel read" 0 "$(cat apple.kread.rc)"
assert_eq "HFS modification time of pict" 1700000000 "$(awk '$NF == "pict" { print $6 }' apple.kread)"

e2e_finish
