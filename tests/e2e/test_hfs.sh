#!/usr/bin/env bash
# ISO9660/HFS hybrid images read back with hfsutils (hmount, hls, hcopy)
# and with the ISO9660 readers: names, sizes and contents on both sides,
# file data shared by both, type/creator and resource forks from a mapping
# file and Netatalk side files, the Apple partition map and PReP tables.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have hmount || skip_test "hfsutils not installed"
have 7zz || skip_test "7zz not installed"
have python3 || skip_test "python3 not installed"
export HOME=$WORK  # hfsutils keeps its current volume in ~/.hcwd
LONG_A=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_first
LONG_B=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_second
CUT=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa        # 31 characters
CLASHED=aaaaaaaaaaaaaaaaaaaaaaaaaaaaa_1    # the second one, renamed

SRC=$WORK/src
mkdir -p "$SRC/docs/deep/deeper" "$SRC/emptydir"
: >"$SRC/empty"
random_file "$SRC/one" 1
random_file "$SRC/docs/sector" 2048
random_file "$SRC/docs/deep/deeper/big.bin" 32769
echo first >"$SRC/$LONG_A"
echo second >"$SRC/$LONG_B"
echo cafe >"$SRC/$(printf 'caf\xe9')"  # Latin-1 source name

# hfs_get IMAGE HFS_PATH OUT: the data fork, raw.
hfs_get() {
    hmount "$1" >/dev/null 2>&1 && hcopy -r "$2" "$3" 2>/dev/null
    humount >/dev/null 2>&1
}
# hfs_list IMAGE [FOLDER]: "hls -la" of a folder (invisible files too).
hfs_list() {
    hmount "$1" >/dev/null 2>&1 && hls -la "${2:-:}" 2>&1
    humount >/dev/null 2>&1
}
# Occurrences of FILE's bytes in IMAGE.
count_copies() {
    python3 -c 'import sys; print(open(sys.argv[1],"rb").read().count(open(sys.argv[2],"rb").read()))' "$1" "$2"
}

begin_case "plain -hfs"
IMG=$WORK/plain.iso
build_image plain "$IMG" -hfs -input-hfs-charset iso8859-1 -output-hfs-charset mac-roman "$SRC"
assert_contains "clash message" "$DP_ERR" "Using HFS name: "
assert_eq "tiny volume padded to 800 KiB" 1 "$(($(sector_count "$IMG") >= 400))"
hfs_list "$IMG" >"$WORK/root.txt"
for name in docs emptydir empty one "$CUT" "$CLASHED" "Desktop DB" "Desktop DF"; do
    assert_contains "root lists $name" "$WORK/root.txt" "$name"
done
assert_not_contains "no name past 31 characters" "$WORK/root.txt" "${CUT}a"
for pair in "one:one" "docs:sector:docs/sector" "docs:deep:deeper:big.bin:docs/deep/deeper/big.bin" \
    "empty:empty"; do
    hpath=:${pair%:*}
    src=$SRC/${pair##*:}
    [[ $pair == one:one ]] && hpath=:one
    [[ $pair == empty:empty ]] && hpath=:empty
    rm -f "$WORK/got"
    hfs_get "$IMG" "$hpath" "$WORK/got"
    assert_same_bytes "HFS $hpath" "$src" "$WORK/got"
done
# Either source may come first; the two names hold the two files.
hfs_get "$IMG" ":$CUT" "$WORK/got1"
hfs_get "$IMG" ":$CLASHED" "$WORK/got2"
assert_eq "clashing names hold both files" "first second" \
    "$(cat "$WORK/got1" "$WORK/got2" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')"
hfs_get "$IMG" ":$(printf 'caf\x8e')" "$WORK/got"
assert_eq "Latin-1 name stored in Mac Roman" "cafe" "$(cat "$WORK/got" 2>/dev/null)"
hfs_list "$IMG" ":docs:deep:deeper" >"$WORK/deeper.txt"
assert_contains "fork size listed" "$WORK/deeper.txt" "32769"
# The ISO9660 view reads the very same sectors.
extract_7zz "$IMG" "$WORK/x"
assert_same_bytes "ISO9660 big file" "$SRC/docs/deep/deeper/big.bin" "$WORK/x/DOCS/DEEP/DEEPER/BIG.BIN"
assert_same_bytes "ISO9660 one" "$SRC/one" "$WORK/x/ONE"
assert_eq "file data stored once" 1 "$(count_copies "$IMG" "$SRC/docs/deep/deeper/big.bin")"
assert_eq "HFS volume at the first byte (boot block signature)" "55aa" "$(read_hex "$IMG" 510 2)"
assert_eq "master directory block" "4244" "$(read_hex "$IMG" 1024 2)"

begin_case "130 MiB: 4096-byte allocation blocks"
BSRC=$WORK/bsrc
mkdir -p "$BSRC"
truncate -s 130M "$BSRC/huge"
random_file "$BSRC/a" 3000
random_file "$BSRC/b" 5000
IMG=$WORK/big.iso
build_image big "$IMG" -hfs "$BSRC"
iso-info --no-header -l "$IMG" 2>/dev/null | awk '/LSN/ && $1 == "-" { sub(/]/, "", $3); print $3 }' >"$WORK/lsn.txt"
assert_eq "three files placed" 3 "$(wc -l <"$WORK/lsn.txt")"
assert_eq "every file on an even sector" "" "$(awk '$1 % 2' "$WORK/lsn.txt")"
assert_eq "b follows a's two allocation blocks" "24 26 30" "$(sort -n "$WORK/lsn.txt" | tr '\n' ' ' | sed 's/ $//')"
for f in a b; do
    rm -f "$WORK/got"
    hfs_get "$IMG" ":$f" "$WORK/got"
    assert_same_bytes "HFS $f on the 4096-byte grid" "$BSRC/$f" "$WORK/got"
done
extract_7zz "$IMG" "$WORK/bx"
assert_same_bytes "ISO9660 b on the grid" "$BSRC/b" "$WORK/bx/B"
rm -f "$IMG"

begin_case "catalog overflow retried with a doubled catalog"
python3 -c 'import os, sys
for i in range(3000): open(os.path.join(sys.argv[1], "file_with_a_longish_name_%d" % i), "w").write("%d\n" % i)' \
    "$(mkdir -p "$WORK/many" && echo "$WORK/many")"
IMG=$WORK/many.iso
build_image many "$IMG" -v -v -hfs -hfs-parms ctc=1,ctc_loop=3 "$WORK/many"
assert_eq "four attempts" 4 "$(grep -c "Creating HFS Volume info" "$DP_ERR")"
hmount "$IMG" >/dev/null 2>&1 && hls >"$WORK/many.txt" 2>&1
humount >/dev/null 2>&1
assert_eq "every file in the catalog" 3000 "$(wc -l <"$WORK/many.txt")"
run_dp fewretries -o "$WORK/bad.iso" -hfs -hfs-parms ctc=1,ctc_loop=1 "$WORK/many"
assert_status "overflow past the retries stops the run" 255
rm -f "$IMG"

begin_case "-hfs-volid, -hfs-bless, -no-desktop"
IMG=$WORK/volid.iso
build_image volid "$IMG" -hfs -hfs-volid "My Disc" -hfs-bless "$SRC/docs" -no-desktop "$SRC"
assert_contains "blessing message" "$DP_ERR" "Blessing docs ($SRC/docs)"
hmount "$IMG" >"$WORK/mount.txt" 2>&1
humount >/dev/null 2>&1
assert_contains "volume name" "$WORK/mount.txt" '"My Disc"'
hfs_list "$IMG" >"$WORK/root.txt"
assert_not_contains "no Desktop files" "$WORK/root.txt" "Desktop"

begin_case "-hide-hfs leaves names out of HFS only"
IMG=$WORK/hidden.iso
build_image hidden "$IMG" -hfs -hide-hfs one -hide-hfs "$SRC/docs" "$SRC"
hfs_list "$IMG" >"$WORK/root.txt"
assert_not_contains "hidden file absent from HFS" "$WORK/root.txt" " one"
assert_not_contains "hidden folder absent from HFS" "$WORK/root.txt" " docs"
assert_contains "other names stay" "$WORK/root.txt" "empty"
list_7zz "$IMG" >"$WORK/iso.list"
assert_contains "hidden file kept in ISO9660" "$WORK/iso.list" "ONE"
assert_contains "hidden folder kept in ISO9660" "$WORK/iso.list" "DOCS/SECTOR"
rm -f "$IMG"

begin_case "-map and Netatalk side files"
MSRC=$WORK/msrc
mkdir -p "$MSRC/.AppleDouble"
echo text >"$MSRC/note.txt"
echo data >"$MSRC/pict"
printf '.txt Ascii '"'"'ttxt'"'"' '"'"'TEXT'"'"' "text"\n' >"$WORK/map"
# AppleDouble v2: Finder info (id 9) and a resource fork (id 2).
python3 - "$MSRC/.AppleDouble/pict" <<'PY'
import struct, sys
finder = b"PICTttxt" + bytes(24)
rsrc = b"RESOURCE-FORK-BYTES" * 10
head = struct.pack(">II16sH", 0x00051607, 0x00020000, b"", 2)
off = len(head) + 2 * 12
entries = struct.pack(">III", 9, off, len(finder)) + struct.pack(">III", 2, off + len(finder), len(rsrc))
open(sys.argv[1], "wb").write(head + entries + finder + rsrc)
PY
IMG=$WORK/map.iso
build_image map "$IMG" -hfs -map "$WORK/map" --netatalk "$MSRC"
hfs_list "$IMG" >"$WORK/root.txt"
assert_contains "mapped type/creator" "$WORK/root.txt" "TEXT/ttxt"
assert_contains "side-file type/creator" "$WORK/root.txt" "PICT/ttxt"
assert_contains "resource fork length" "$WORK/root.txt" "190"
assert_not_contains "side folder left out" "$WORK/root.txt" ".AppleDouble"
hmount "$IMG" >/dev/null 2>&1 && hcopy -m :pict "$WORK/pict.bin" 2>/dev/null
humount >/dev/null 2>&1
assert_eq "resource fork in MacBinary" 1 "$(python3 -c 'import sys; print(int(b"RESOURCE-FORK-BYTES"*10 in open(sys.argv[1],"rb").read()))' "$WORK/pict.bin")"

begin_case "-part"
IMG=$WORK/part.iso
build_image part "$IMG" -hfs -part "$SRC"
assert_eq "driver descriptor" "ER" "$(read_text "$IMG" 0 2)"
assert_eq "descriptor block size" 512 "$(read_be16 "$IMG" 2)"
# The HFS partition runs from sector 4 to the end of the HFS tail.
assert_eq "descriptor block count" $(($(read_be32 "$IMG" $((1024 + 12))) + 16)) "$(read_be32 "$IMG" 4)"
assert_eq "HFS data count" "$(read_be32 "$IMG" $((1024 + 12)))" "$(read_be32 "$IMG" $((1024 + 84)))"
assert_eq "map entry" "Apple_partition_map" "$(read_text "$IMG" $((512 + 48)) 32)"
assert_eq "HFS entry" "Apple_HFS" "$(read_text "$IMG" $((1024 + 48)) 32)"
assert_eq "HFS start block" 16 "$(read_be32 "$IMG" $((1024 + 8)))"
assert_eq "signature with -part" "55aa" "$(read_hex "$IMG" 510 2)"
rm -f "$WORK/got"
hmount "$IMG" 1 >/dev/null 2>&1 && hcopy -r :docs:deep:deeper:big.bin "$WORK/got" 2>/dev/null
humount >/dev/null 2>&1
assert_same_bytes "HFS through the partition map" "$SRC/docs/deep/deeper/big.bin" "$WORK/got"

begin_case "-boot-hfs-file"
# A hand-made boot file: descriptor, map entries in blocks 1 and 2, the
# driver, and the boot blocks at its end.
python3 - "$WORK/hfsboot" "$WORK/driver" <<'PY'
import struct, sys
head = bytearray(2048)
head[0:2] = b"ER"; struct.pack_into(">H", head, 2, 512)
for at in (512, 1024):
    head[at:at + 2] = b"PM"; head[at + 48:at + 62] = b"Apple_Driver43"
driver = bytes((i * 7) & 0xFF for i in range(4096))
tail = b"LK" + bytes(1022)
open(sys.argv[1], "wb").write(bytes(head) + driver + tail)
open(sys.argv[2], "wb").write(driver)
PY
IMG=$WORK/hfsboot.iso
build_image hfsboot "$IMG" -hfs -boot-hfs-file "$WORK/hfsboot" "$SRC"
assert_eq "descriptor kept from the boot file" "ER" "$(read_text "$IMG" 0 2)"
assert_eq "map in 2048-byte blocks" "Apple_partition_map" "$(read_text "$IMG" $((2048 + 48)) 32)"
assert_eq "driver entry" "Apple_Driver43" "$(read_text "$IMG" $((4096 + 48)) 32)"
assert_eq "HFS entry after it" "Apple_HFS" "$(read_text "$IMG" $((6144 + 48)) 32)"
assert_eq "512-byte map: driver" "Apple_Driver43" "$(read_text "$IMG" $((1024 + 48)) 32)"
assert_eq "512-byte map: HFS" "Apple_HFS" "$(read_text "$IMG" $((1536 + 48)) 32)"
dstart=$(read_be32 "$IMG" $((4096 + 8)))  # in 2048-byte blocks
assert_eq "first driver start in the descriptor" "$dstart" "$(read_be32 "$IMG" 18)"
assert_eq "512-byte driver start" $((4 * dstart)) "$(read_be32 "$IMG" $((1024 + 8)))"
extract_bytes "$IMG" $((dstart * SECTOR)) 4096 "$WORK/got"
assert_same_bytes "driver written after the HFS tail" "$WORK/driver" "$WORK/got"
assert_eq "boot blocks at the volume start" "LK" "$(read_text "$IMG" 8192 2)"
rm -f "$WORK/got"
hfs_get "$IMG" ":one" "$WORK/got"
assert_same_bytes "HFS readable with a boot driver" "$SRC/one" "$WORK/got"
printf 'not a boot file' >"$WORK/notboot"
run_dp badboot -o "$WORK/bad.iso" -hfs -boot-hfs-file "$WORK/notboot" "$SRC"
assert_status "short boot file refused" 255
assert_contains "short boot file message" "$DP_ERR" "unable to read HFS boot file $WORK/notboot"

begin_case "-prep-boot"
PSRC=$WORK/psrc
mkdir -p "$PSRC"
random_file "$PSRC/prep.img" 1024
IMG=$WORK/prep.iso
build_image prep "$IMG" -prep-boot prep.img "$PSRC"
assert_contains "partition message" "$DP_ERR" 'PReP boot partition 1 is "prep.img"'
assert_eq "PReP type" "41" "$(read_hex "$IMG" $((446 + 4)) 1)"
assert_eq "PReP block count" 3 "$(read_le32 "$IMG" $((446 + 12)))"
start=$(read_le32 "$IMG" $((446 + 8)))
extract_bytes "$IMG" $((start * 512)) 1024 "$WORK/got"
assert_same_bytes "PReP start block" "$PSRC/prep.img" "$WORK/got"
assert_eq "signature" "55aa" "$(read_hex "$IMG" 510 2)"
run_dp prepmissing -o "$WORK/bad.iso" -prep-boot nothere.img "$PSRC"
assert_status "missing PReP image" 1
assert_contains "missing PReP message" "$DP_ERR" 'Uh oh, I cant find the boot image "nothere.img"!'

e2e_finish
