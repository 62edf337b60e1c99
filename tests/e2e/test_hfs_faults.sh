#!/usr/bin/env bash
# HFS hybrids read back by the Linux kernel's hfs driver (kread --fs hfs):
# names converted from the input character set (UTF-8 sequences as one
# character), clashes found after conversion; directories relocated for
# depth at their real places; Apple partition maps read by partx; volume
# sizes around the steps of the allocation block size.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_kread
have partx || skip_test "partx is not installed"
have python3 || skip_test "python3 is not installed"

cd "$WORK" || exit 1

# hfs_view TAG IMAGE [KREAD OPTIONS]: the kernel's HFS manifest, names in
# UTF-8, without the root and the Desktop files; messages in TAG.kread.err.
hfs_view() {
    local tag=$1 image=$2
    shift 2
    "$KREAD" "$image" --fs hfs --mount-opts codepage=macroman,iocharset=utf8 \
        --ignore "$HFS_IGNORE" "$@" 2>"$tag.kread.err" |
        manifest_body | awk '$0 !~ / Desktop D[BF]$/' >"$tag.kread"
}

# The fields HFS cannot show as the sources have them.
HFS_IGNORE=mode,uid,gid,mtime,dsize,dnlink

begin_case "HFS names from the input character set"
# Latin-1 and UTF-8 names side by side; in clash/ the two spellings of
# "café" become the same Macintosh name, so the second is renamed.
mkdir -p names/latin names/utf names/clash
printf 'latin\n' >names/latin/$'caf\xe9'
printf 'utf\n' >names/utf/Grüße
printf 'euro\n' >names/utf/€uro
printf 'none\n' >names/utf/中
printf 'one\n' >names/clash/$'caf\xe9'
printf 'two\n' >names/clash/café
build_image names names.iso -hfs -input-charset iso8859-1 names
assert_contains "clash renamed" "$DP_ERR" "Using HFS name: "
hfs_view names names.iso
mkdir -p want/latin want/utf want/clash
cp names/latin/$'caf\xe9' want/latin/café
cp names/utf/Grüße want/utf/Grüße
cp names/utf/€uro want/utf/€uro
cp names/utf/中 want/utf/_
# The directory lists the file named first in HFS order under its own name.
cp names/clash/$'caf\xe9' want/clash/café
cp names/clash/café want/clash/café_
assert_same_text "kernel view" <(expected_manifest want "$HFS_IGNORE") names.kread

begin_case "directories relocated for depth"
# With -R, 8 and 8b are moved to rr_moved in the ISO9660 tree; HFS shows
# them, and the directory below 8, at their real places.
mkdir -p deep/1/2/3/4/5/6/7/8/9 deep/1/2/3/4/5/6/7/8b
printf 'eight\n' >deep/1/2/3/4/5/6/7/8/f
printf 'nine\n' >deep/1/2/3/4/5/6/7/8/9/g
printf 'other\n' >deep/1/2/3/4/5/6/7/8b/h
printf 'seven\n' >deep/1/2/3/4/5/6/7/s
build_image deep deep.iso -hfs -R deep
hfs_view deep deep.iso
assert_same_text "kernel view" <(expected_manifest deep "$HFS_IGNORE") deep.kread

begin_case "Apple partition maps in their own block size"
# A hand-made HFS boot file: descriptor with 2048-byte blocks, the driver's
# map entries in blocks 1 and 2, 4096 bytes of driver, the boot blocks.
python3 - boot.bin <<'PY'
import struct, sys
head = bytearray(2048)
head[0:2] = b"ER"; struct.pack_into(">H", head, 2, 2048)
for at, count in ((512, 2), (1024, 8)):
    head[at:at + 2] = b"PM"; struct.pack_into(">II", head, at + 8, 0, count)
    head[at + 48:at + 62] = b"Apple_Driver43"
open(sys.argv[1], "wb").write(bytes(head) + bytes(4096) + b"LK" + bytes(1022))
PY
mkdir -p pm
printf 'data\n' >pm/a.txt
# The map of -part is in 512-byte blocks, the one of -boot-hfs-file in
# 2048-byte blocks with a 512-byte copy inside its first block.
build_image part part.iso -hfs -part pm
build_image bootfile bootfile.iso -hfs -boot-hfs-file boot.bin pm
for image in part.iso bootfile.iso; do
    blocks=$(($(stat -c %s "$image") / 512))
    # partx gives every partition in 512-byte sectors, whatever the map.
    partx --show -t mac -g -o START,SECTORS,TYPE "$image" >"$image.partx" 2>&1
    assert_eq "$image: HFS partition after the map area" 16 \
        "$(awk '$3 == "Apple_HFS" { print $1 }' "$image.partx")"
    while read -r start sectors type; do
        ((start + sectors <= blocks)) && pass_check ||
            fail "$image: $type runs to $((start + sectors)), past the $blocks-block image"
    done <"$image.partx"
done
hfs=$(awk '$3 == "Apple_HFS" { print $1, $2 }' part.iso.partx)
driver=$(awk '$3 == "Apple_Driver43" { print $1 }' bootfile.iso.partx)
assert_eq "-boot-hfs-file: HFS partition" "16 $((driver - 16))" \
    "$(awk '$3 == "Apple_HFS" { print $1, $2 }' bootfile.iso.partx)"
# The entries themselves: in the 2048-byte map (block 3) the HFS partition
# starts at block 4; in its 512-byte copy (at 1536) at block 16.
hsectors=$(((driver - 16) / 4))
assert_eq "2048-byte map: HFS start, count" "4 $hsectors" \
    "$(read_be32 bootfile.iso $((6144 + 8))) $(read_be32 bootfile.iso $((6144 + 12)))"
assert_eq "2048-byte map: HFS data count" "$hsectors" "$(read_be32 bootfile.iso $((6144 + 84)))"
assert_eq "512-byte map: HFS start, count" "16 $((4 * hsectors))" \
    "$(read_be32 bootfile.iso $((1536 + 8))) $(read_be32 bootfile.iso $((1536 + 12)))"
assert_eq "-part: HFS start, count" "16 ${hfs#* }" \
    "$(read_be32 part.iso $((1024 + 8))) $(read_be32 part.iso $((1024 + 12)))"

begin_case "volumes around the allocation block steps"
# A single sparse file just under or over multiples of 128 MiB: growing
# the volume by its trees moves it to the next allocation block size.
for kib in 130048 130304 130560 130816 131072 261376 261632 261888 392704 392960; do
    rm -rf steps && mkdir steps
    truncate -s $((kib * 1024)) steps/big
    run_dp "steps$kib" -quiet -hfs -print-size steps
    assert_status "$kib KiB: -print-size" 0
    [[ $(cat "$DP_OUT") =~ ^[0-9]+$ ]] && pass_check || fail "$kib KiB: printed '$(cat "$DP_OUT")'"
done
# One of them written and mounted (4096-byte allocation blocks).
rm -rf steps && mkdir steps
truncate -s $((130304 * 1024)) steps/big
printf 'small\n' >steps/small.txt
run_dp stepsize -quiet -hfs -print-size steps
build_image steps steps.iso -quiet -hfs steps
assert_eq "image as large as -print-size said" "$(cat "$WORK/stepsize.out")" "$(sector_count steps.iso)"
hfs_view steps steps.iso --timeout 240
assert_same_text "kernel view" <(expected_manifest steps "$HFS_IGNORE") steps.kread
rm -f steps.iso

begin_case "a leaf split past the record being inserted"
# With -allow-lowercase the ISO9660 order puts the long lower-case name
# after the others, so it is created last, and the HFS order (case
# ignored) puts it first among them in a full root leaf: the root folder
# and its thread, then three file records. Split at its place, it and the
# three would not fit in one node; it goes into the left one.
mkdir -p split
for n in Bbbbbb Cccccc Dddddddd aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; do printf z >split/$n; done
build_image split split.iso -quiet -hfs -allow-lowercase split
hfs_view split split.iso
assert_same_text "kernel view" <(expected_manifest split "$HFS_IGNORE") split.kread

begin_case "escaped colons in names"
# "%3A" and ":3a" stand for a colon, which no HFS name can hold: like a
# plain one it becomes "%", in file and folder names alike.
mkdir -p colons/'d%3Ae' want_colons/'d%e'
printf 'one\n' >colons/'a%3Ab'
printf 'two\n' >colons/'c:3ad'
printf 'three\n' >colons/'d%3Ae/f%3a'
build_image colons colons.iso -quiet -hfs colons
cp colons/'a%3Ab' want_colons/'a%b'
cp colons/'c:3ad' want_colons/'c%d'
cp colons/'d%3Ae/f%3a' want_colons/'d%e/f%'
hfs_view colons colons.iso
assert_same_text "kernel view" <(expected_manifest want_colons "$HFS_IGNORE") colons.kread

begin_case "a catalog that fills up with the Desktop files"
# 153 empty files just fit the catalog of the smallest volume; the
# "Desktop DF" made after them does not, and the volume is built again
# with a larger catalog, as when a file of the tree fills it.
mkdir -p desk
(cd desk && for i in $(seq -w 1 153); do : >"A0$i"; done)
build_image desk desk.iso -quiet -hfs desk
hfs_view desk desk.iso
assert_same_text "kernel view" <(expected_manifest desk "$HFS_IGNORE") desk.kread

begin_case "every failure says what is wrong"
# More files with data than HFS can number allocation blocks for (each
# takes one at least, and the volume needs nine more of its own with the
# default catalog); a boot file that is none; a volume name HFS cannot
# hold. Each run stops with a message that names the fault, never without
# one.
mkdir -p many small
(cd many && seq 1 65527 | xargs sh -c 'for f; do printf z >"$f"; done' _)
printf 'x\n' >small/x
head -c 4096 /dev/zero >zero.bin
while IFS='|' read -r tag more args text; do
    ((more > 0)) && (cd many && seq 65528 "$more" | xargs sh -c 'for f; do printf z >"$f"; done' _)
    # shellcheck disable=SC2086 # the arguments are words
    run_dp "$tag" -quiet -o "$tag.iso" $args
    assert_status "$tag: stops" 255
    assert_contains "$tag: message" "$DP_ERR" "$text"
    assert_not_contains "$tag: no empty message" "$DP_ERR" "no error message"
done <<'ROWS'
many65527|0|-hfs many|too many files for HFS volume: 65527 files with data need at least 65536 allocation blocks, and HFS has at most 65535
many65536|65536|-hfs many|too many files for HFS volume: 65536 files with data need at least 65545 allocation blocks, and HFS has at most 65535
bootfile|0|-hfs -boot-hfs-file zero.bin small|discpress: zero.bin is not a HFS boot file
volid|0|-hfs -hfs-volid a:b small|volume name may not contain colons
ROWS
rm -rf many

e2e_finish
