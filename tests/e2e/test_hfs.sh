#!/usr/bin/env bash
# ISO9660/HFS hybrid images read back by the Linux kernel's own hfs driver
# (through kread: names, folders, contents), by a small HFS reader of ours
# (hfs_read.py: Finder type, creator and flags, resource forks, the volume
# header, the consistency of the catalog) and by the ISO9660 readers: file
# data shared by both views, mapping files and Netatalk side files, the
# Apple partition map and PReP tables.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have 7zz || skip_test "7zz not installed"
have iso-info || skip_test "iso-info not installed"
have python3 || skip_test "python3 not installed"
need_kread
HFS_READ=$(cd "$(dirname "$0")" && pwd)/hfs_read.py
# HFS records local time; the kernel reads it at UTC.
export TZ=UTC

# The kernel shows HFS names in UTF-8 converted from Mac Roman. Modes and
# owners come from the mount, folder sizes and link counts are HFS's own.
IGN=mode,uid,gid,dsize,dnlink
HFS_KREAD=(--fs hfs --mount-opts codepage=macroman,iocharset=utf8 --ignore "$IGN")
# The invisible Desktop files are checked with our reader.
NO_DESKTOP='/ Desktop D[BF]$/d'

LONG_A=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_first
LONG_B=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_second
CUT=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa        # 31 characters
CLASHED=aaaaaaaaaaaaaaaaaaaaaaaaaaaaa_1    # the second one, renamed
LATIN1=$(printf 'caf\xe9')
# The two cut names, checked on their own as either file may get either.
NO_CLASH="/ $CUT\$/d; / $CLASHED\$/d"

SRC=$WORK/src
mkdir -p "$SRC/docs/deep/deeper" "$SRC/emptydir"
: >"$SRC/empty"
random_file "$SRC/one" 1
random_file "$SRC/docs/sector" 2048
random_file "$SRC/docs/deep/deeper/big.bin" 32769
echo first >"$SRC/$LONG_A"
echo second >"$SRC/$LONG_B"
echo cafe >"$SRC/$LATIN1"  # Latin-1 source name

# The tree as HFS shows it with the default character sets: the clashing
# names set aside and the Latin-1 name left out (it is not converted to
# Mac Roman yet unless both HFS character sets are given; to be mended,
# then expect "café" here too and drop NO_LATIN1).
DEFAULT_VIEW=$WORK/default_view
cp -a "$SRC" "$DEFAULT_VIEW"
rm "$DEFAULT_VIEW/$LONG_A" "$DEFAULT_VIEW/$LONG_B" "$DEFAULT_VIEW/$LATIN1"
NO_LATIN1='/ caf[^/]*$/d'

# hfs_list TAG IMAGE: our reader's listing of the catalog in $WORK/TAG.hfs,
# which must show no structural fault.
hfs_list() {
    python3 "$HFS_READ" "$2" list >"$WORK/$1.hfs" 2>&1
    assert_not_contains "$1: HFS catalog consistent" "$WORK/$1.hfs" "BAD"
}
# hfs_volume TAG IMAGE: the volume header fields in $WORK/TAG.vol.
hfs_volume() {
    python3 "$HFS_READ" "$2" volume >"$WORK/$1.vol" 2>&1
    assert_not_contains "$1: HFS volume consistent" "$WORK/$1.vol" "BAD"
}
# hfs_get IMAGE HFS_PATH data|rsrc OUT: one fork, raw.
hfs_get() {
    rm -f "$4"
    python3 "$HFS_READ" "$1" get "$2" "$3" "$4" 2>/dev/null
}
# hfs_field FILE PATH FIELD: a field (type, creator, flags, data, rsrc,
# valence) of PATH's line in a listing.
hfs_field() {
    awk -F'|' -v p="$2" -v f="$3" '$2 == p { for (i = 3; i <= NF; i++) if (index($i, f "=") == 1) print substr($i, length(f) + 2) }' "$1"
}
# Occurrences of FILE's bytes in IMAGE.
count_copies() {
    python3 -c 'import sys; print(open(sys.argv[1],"rb").read().count(open(sys.argv[2],"rb").read()))' "$1" "$2"
}

# Every image is built and checked without the kernel first, each kernel
# read runs in the background meanwhile, and the kernel's views are
# checked at the end.

begin_case "plain -hfs"
IMG=$WORK/plain.iso
build_image plain "$IMG" -hfs -input-hfs-charset iso8859-1 -output-hfs-charset mac-roman "$SRC"
kread_start plain "$IMG" "${HFS_KREAD[@]}"
assert_contains "clash message" "$DP_ERR" "Using HFS name: "
assert_eq "tiny volume padded to 800 KiB" 1 "$(($(sector_count "$IMG") >= 400))"
hfs_list plain "$IMG"
for name in docs emptydir empty one "$CUT" "$CLASHED" "Desktop DB" "Desktop DF" café; do
    assert_contains "root lists $name" "$WORK/plain.hfs" "|/$name|"
done
assert_not_contains "no name past 31 characters" "$WORK/plain.hfs" "${CUT}a"
assert_eq "Desktop DB: invisible desktop database" "BTFL DMGR 4000" \
    "$(hfs_field "$WORK/plain.hfs" "/Desktop DB" type) $(hfs_field "$WORK/plain.hfs" "/Desktop DB" creator) $(hfs_field "$WORK/plain.hfs" "/Desktop DB" flags)"
assert_eq "Desktop DF: invisible" 4000 "$(hfs_field "$WORK/plain.hfs" "/Desktop DF" flags)"
assert_eq "fork size listed" 32769 "$(hfs_field "$WORK/plain.hfs" /docs/deep/deeper/big.bin data)"
assert_eq "folder valence" 2 "$(hfs_field "$WORK/plain.hfs" /docs valence)"
hfs_get "$IMG" /docs/deep/deeper/big.bin data "$WORK/got"
assert_same_bytes "data fork by our reader" "$SRC/docs/deep/deeper/big.bin" "$WORK/got"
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
kread_start big "$IMG" "${HFS_KREAD[@]}" --timeout 240
iso-info --no-header -l "$IMG" 2>/dev/null | awk '/LSN/ && $1 == "-" { sub(/]/, "", $3); print $3 }' >"$WORK/lsn.txt"
assert_eq "three files placed" 3 "$(wc -l <"$WORK/lsn.txt")"
assert_eq "every file on an even sector" "" "$(awk '$1 % 2' "$WORK/lsn.txt")"
assert_eq "b follows a's two allocation blocks" "24 26 30" "$(sort -n "$WORK/lsn.txt" | tr '\n' ' ' | sed 's/ $//')"
hfs_volume big "$IMG"
assert_contains "allocation block size" "$WORK/big.vol" "block_size=4096"
for f in a b; do
    hfs_get "$IMG" "/$f" data "$WORK/got"
    assert_same_bytes "HFS $f on the 4096-byte grid" "$BSRC/$f" "$WORK/got"
done
extract_7zz "$IMG" "$WORK/bx"
assert_same_bytes "ISO9660 b on the grid" "$BSRC/b" "$WORK/bx/B"
rm -rf "$WORK/bx"

begin_case "catalog overflow retried with a doubled catalog"
mkdir -p "$WORK/many"
python3 -c 'import os, sys
for i in range(3000): open(os.path.join(sys.argv[1], "file_with_a_longish_name_%d" % i), "w").write("%d\n" % i)' "$WORK/many"
IMG=$WORK/many.iso
build_image many "$IMG" -v -v -hfs -hfs-parms ctc=1,ctc_loop=3 "$WORK/many"
kread_start many "$IMG" "${HFS_KREAD[@]}"
assert_eq "four attempts" 4 "$(grep -c "Creating HFS Volume info" "$DP_ERR")"
hfs_list many "$IMG"
assert_eq "every file in the catalog" 3000 "$(grep -c '^f|/file_with_a_longish_name_' "$WORK/many.hfs")"
run_dp fewretries -o "$WORK/bad.iso" -hfs -hfs-parms ctc=1,ctc_loop=1 "$WORK/many"
assert_status "overflow past the retries stops the run" 255

begin_case "-hfs-volid, -hfs-bless, -no-desktop"
IMG=$WORK/volid.iso
build_image volid "$IMG" -hfs -hfs-volid "My Disc" -hfs-bless "$SRC/docs" -no-desktop "$SRC"
kread_start volid "$IMG" "${HFS_KREAD[@]}"
assert_contains "blessing message" "$DP_ERR" "Blessing docs ($SRC/docs)"
hfs_volume volid "$IMG"
assert_contains "volume name" "$WORK/volid.vol" "name=My Disc"
assert_contains "blessed folder" "$WORK/volid.vol" "blessed=/docs"
hfs_list volid "$IMG"
assert_not_contains "no Desktop files" "$WORK/volid.hfs" "Desktop"

begin_case "-hide-hfs leaves names out of HFS only"
IMG=$WORK/hidden.iso
build_image hidden "$IMG" -hfs -hide-hfs one -hide-hfs "$SRC/docs" "$SRC"
kread_start hidden "$IMG" "${HFS_KREAD[@]}"
hfs_list hidden "$IMG"
assert_not_contains "hidden file absent from HFS" "$WORK/hidden.hfs" "|/one|"
assert_not_contains "hidden folder absent from HFS" "$WORK/hidden.hfs" "|/docs"
assert_contains "other names stay" "$WORK/hidden.hfs" "|/empty|"
list_7zz "$IMG" >"$WORK/iso.list"
assert_contains "hidden file kept in ISO9660" "$WORK/iso.list" "ONE"
assert_contains "hidden folder kept in ISO9660" "$WORK/iso.list" "DOCS/SECTOR"

begin_case "-map and Netatalk side files"
MSRC=$WORK/msrc
mkdir -p "$MSRC/.AppleDouble"
echo text >"$MSRC/note.txt"
echo data >"$MSRC/pict"
printf '.txt Ascii '"'"'ttxt'"'"' '"'"'TEXT'"'"' "text"\n' >"$WORK/map"
# AppleDouble v2: Finder info (id 9: PICT/ttxt, flags 0x0400) and a resource
# fork (id 2).
python3 - "$MSRC/.AppleDouble/pict" "$WORK/rsrc" <<'PY'
import struct, sys
finder = b"PICTttxt\x04\x00" + bytes(22)
rsrc = b"RESOURCE-FORK-BYTES" * 10
head = struct.pack(">II16sH", 0x00051607, 0x00020000, b"", 2)
off = len(head) + 2 * 12
entries = struct.pack(">III", 9, off, len(finder)) + struct.pack(">III", 2, off + len(finder), len(rsrc))
open(sys.argv[1], "wb").write(head + entries + finder + rsrc)
open(sys.argv[2], "wb").write(rsrc)
PY
IMG=$WORK/map.iso
build_image map "$IMG" -hfs -map "$WORK/map" --netatalk "$MSRC"
kread_start map "$IMG" "${HFS_KREAD[@]}"
hfs_list map "$IMG"
assert_eq "mapped type/creator" "TEXT/ttxt" \
    "$(hfs_field "$WORK/map.hfs" /note.txt type)/$(hfs_field "$WORK/map.hfs" /note.txt creator)"
assert_eq "side-file type/creator" "PICT/ttxt" \
    "$(hfs_field "$WORK/map.hfs" /pict type)/$(hfs_field "$WORK/map.hfs" /pict creator)"
assert_eq "side-file Finder flags" 0400 "$(hfs_field "$WORK/map.hfs" /pict flags)"
assert_eq "resource fork length" 190 "$(hfs_field "$WORK/map.hfs" /pict rsrc)"
assert_eq "no resource fork without a side file" 0 "$(hfs_field "$WORK/map.hfs" /note.txt rsrc)"
assert_not_contains "side folder left out" "$WORK/map.hfs" ".AppleDouble"
hfs_get "$IMG" /pict rsrc "$WORK/got"
assert_same_bytes "resource fork" "$WORK/rsrc" "$WORK/got"
hfs_get "$IMG" /pict data "$WORK/got"
assert_same_bytes "data fork beside it" "$MSRC/pict" "$WORK/got"
MAP_VIEW=$WORK/map_view
cp -a "$MSRC" "$MAP_VIEW"
rm -r "$MAP_VIEW/.AppleDouble"

begin_case "-part"
IMG=$WORK/part.iso
build_image part "$IMG" -hfs -part "$SRC"
kread_start part "$IMG" "${HFS_KREAD[@]}"
assert_eq "driver descriptor" "ER" "$(read_text "$IMG" 0 2)"
assert_eq "descriptor block size" 512 "$(read_be16 "$IMG" 2)"
# The HFS partition runs from sector 4 to the end of the HFS tail.
assert_eq "descriptor block count" $(($(read_be32 "$IMG" $((1024 + 12))) + 16)) "$(read_be32 "$IMG" 4)"
assert_eq "HFS data count" "$(read_be32 "$IMG" $((1024 + 12)))" "$(read_be32 "$IMG" $((1024 + 84)))"
assert_eq "map entry" "Apple_partition_map" "$(read_text "$IMG" $((512 + 48)) 32)"
assert_eq "HFS entry" "Apple_HFS" "$(read_text "$IMG" $((1024 + 48)) 32)"
assert_eq "HFS start block" 16 "$(read_be32 "$IMG" $((1024 + 8)))"
assert_eq "signature with -part" "55aa" "$(read_hex "$IMG" 510 2)"
# 7-Zip reads the partition map: the HFS partition it cuts out holds the
# whole volume from its first byte.
7zz l -tapm -slt -ba "$IMG" 2>&1 | sed -n 's/^Path = //p' >"$WORK/apm.list"
assert_eq "7-Zip sees the map and one HFS partition" "Apple.Apple_partition_map CDROM.hfs" \
    "$(tr '\n' ' ' <"$WORK/apm.list" | sed 's/ $//')"
mkdir -p "$WORK/apm" && 7zz x -y -tapm -o"$WORK/apm" "$IMG" >/dev/null 2>&1
assert_eq "partition size" $(($(read_be32 "$IMG" $((1024 + 12))) * 512)) "$(stat -c %s "$WORK/apm/CDROM.hfs" 2>/dev/null)"
python3 "$HFS_READ" "$WORK/apm/CDROM.hfs" --offset 0 get /docs/deep/deeper/big.bin data "$WORK/got" 2>/dev/null
assert_same_bytes "HFS in the partition 7-Zip cut out" "$SRC/docs/deep/deeper/big.bin" "$WORK/got"
hfs_get "$IMG" /docs/deep/deeper/big.bin data "$WORK/got"
assert_same_bytes "HFS through the partition map" "$SRC/docs/deep/deeper/big.bin" "$WORK/got"
rm -rf "$WORK/apm"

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
kread_start hfsboot "$IMG" "${HFS_KREAD[@]}"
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
hfs_get "$IMG" /one data "$WORK/got"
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
if have partx; then
    assert_eq "partx reads the PReP entry" "1 $start 3 0x41" \
        "$(partx -g -o NR,START,SECTORS,TYPE -s "$IMG" 2>&1 | tr -s ' ' | sed 's/^ //')"
fi
assert_eq "signature" "55aa" "$(read_hex "$IMG" 510 2)"
run_dp prepmissing -o "$WORK/bad.iso" -prep-boot nothere.img "$PSRC"
assert_status "missing PReP image" 1
assert_contains "missing PReP message" "$DP_ERR" 'Uh oh, I cant find the boot image "nothere.img"!'

kread_wait
begin_case "the kernel's view: plain -hfs"
view=$WORK/plain_view
cp -a "$SRC" "$view"
rm "$view/$LONG_A" "$view/$LONG_B"
mv "$view/$LATIN1" "$view/café"
expected_manifest "$view" "$IGN" >"$WORK/plain.want"
assert_kread "names (Mac Roman from Latin-1), folders, sizes, contents" plain "$WORK/plain.want" \
    "$NO_DESKTOP; $NO_CLASH"
assert_eq "clashing names hold both files" \
    "$(md5sum "$SRC/$LONG_A" "$SRC/$LONG_B" | awk '{ print $1 }' | sort | tr '\n' ' ')" \
    "$(grep -E " ($CUT|$CLASHED)\$" "$WORK/plain.kread.body" | awk '{ print $7 }' | sort | tr '\n' ' ')"
assert_contains "Desktop files present" "$WORK/plain.kread.body" " Desktop DB"

begin_case "the kernel's view: 4096-byte allocation blocks"
expected_manifest "$BSRC" "$IGN" >"$WORK/big.want"
assert_kread "files on the 4096-byte grid" big "$WORK/big.want" "$NO_DESKTOP"
rm -f "$WORK/big.iso"

begin_case "the kernel's view: a catalog of 3000 files"
expected_manifest "$WORK/many" "$IGN" >"$WORK/many.want"
assert_kread "every file" many "$WORK/many.want" "$NO_DESKTOP"
rm -f "$WORK/many.iso"

begin_case "the kernel's view: -no-desktop"
expected_manifest "$DEFAULT_VIEW" "$IGN" >"$WORK/default.want"
assert_kread "the tree without Desktop files" volid "$WORK/default.want" "$NO_CLASH; $NO_LATIN1"

begin_case "the kernel's view: -hide-hfs"
hidden_view=$WORK/hidden_view
cp -a "$DEFAULT_VIEW" "$hidden_view"
rm -r "$hidden_view/one" "$hidden_view/docs"
expected_manifest "$hidden_view" "$IGN" >"$WORK/hidden.want"
assert_kread "hidden names absent" hidden "$WORK/hidden.want" "$NO_DESKTOP; $NO_CLASH; $NO_LATIN1"

begin_case "the kernel's view: -map and Netatalk side files"
expected_manifest "$MAP_VIEW" "$IGN" >"$WORK/map.want"
assert_kread "data forks only, side files left out" map "$WORK/map.want" "$NO_DESKTOP"

begin_case "the kernel's view: -part and -boot-hfs-file"
# The kernel's driver finds the Apple_HFS partition through the map.
assert_kread "HFS through the partition map" part "$WORK/default.want" \
    "$NO_DESKTOP; $NO_CLASH; $NO_LATIN1"
assert_kread "HFS behind a boot driver" hfsboot "$WORK/default.want" \
    "$NO_DESKTOP; $NO_CLASH; $NO_LATIN1"

e2e_finish
