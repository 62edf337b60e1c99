#!/usr/bin/env bash
# Sun disk labels and the generic boot area: the SPARC and x86 label bytes at
# their offsets, the boot partitions holding the boot files' bytes where the
# labels say, the -G system area, and the ISO9660 tree still readable by
# 7-Zip and iso-info behind all of it. partx (util-linux) reads the labels
# and the PC partition table independently when it is installed.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

CYL=327680  # bytes per cylinder: 640 blocks of 512

make_tree "$WORK/tree" <<'EOF'
r|readme.txt|300
d|sub
r|sub/data.bin|5000
EOF
random_file "$WORK/big.img" 400000   # two cylinders
random_file "$WORK/small.img" 5000   # one cylinder
random_file "$WORK/area.bin" 40000   # longer than the 16-sector system area
random_file "$WORK/short.bin" 3000

# XOR of the 256 16-bit words of the label at OFFSET, read in ORDER.
label_xor() {
    local sum=0 w
    for w in $(od -An -v -tu2 --endian="$3" -j "$2" -N 512 -- "$1"); do sum=$((sum ^ w)); done
    echo "$sum"
}

# check_tree IMAGE: both readers list the tree and 7-Zip extracts its files.
check_tree() {
    local image=$1 tag=$2
    assert_eq "$tag: 7zz tree" "d|/SUB
f|/README.TXT
f|/SUB/DATA.BIN" "$(list_7zz "$image" | normalise_names)"
    assert_eq "$tag: iso-info tree" "d|/sub
f|/readme.txt
f|/sub/data.bin" "$(list_isoinfo "$image" | normalise_names_lower)"
    rm -rf "$WORK/x-$tag"
    extract_7zz "$image" "$WORK/x-$tag"
    assert_same_bytes "$tag: readme.txt" "$WORK/tree/readme.txt" "$(find "$WORK/x-$tag" -iname 'readme.txt*' | head -1)"
    assert_same_bytes "$tag: data.bin" "$WORK/tree/sub/data.bin" "$(find "$WORK/x-$tag" -iname 'data.bin*' | head -1)"
}

# zero_run IMAGE OFFSET LENGTH: the bytes are all zero (quicker than is_zero
# on partition-sized runs).
zero_run() {
    [[ $(tail -c +$(($2 + 1)) -- "$1" | head -c "$3" | tr -d '\000' | wc -c) == 0 ]] \
        && [[ $(tail -c +$(($2 + 1)) -- "$1" | head -c "$3" | wc -c) == "$3" ]]
}

# check_partition IMAGE BYTE_OFFSET BYTES FILE: the partition of BYTES at
# BYTE_OFFSET holds FILE followed by zeros.
check_partition() {
    local image=$1 at=$2 bytes=$3 file=$4 size
    size=$(stat -c %s "$file")
    extract_bytes "$image" "$at" "$size" "$WORK/part.bin"
    assert_same_bytes "partition at $at holds $(basename "$file")" "$file" "$WORK/part.bin"
    zero_run "$image" $((at + size)) $((bytes - size)) || fail "partition at $at: not zero after the file"
}

begin_case "SPARC label with two boot partitions"
IMG=$WORK/sparc.iso
build_image sparc "$IMG" -sparc-boot "$WORK/big.img,$WORK/small.img" -sparc-label "E2E SPARC LABEL" "$WORK/tree"
assert_eq "label text at 0" "E2E SPARC LABEL" "$(read_text "$IMG" 0 128)"
assert_eq "version at 128" 1 "$(read_be32 "$IMG" 128)"
assert_eq "partitions at 140" 8 "$(read_be16 "$IMG" 140)"
assert_eq "tags and flags at 142" "0004001000020010000200100000000000000000000000000000000000000000" "$(read_hex "$IMG" 142 32)"
assert_eq "sanity at 188" "600ddeee" "$(read_hex "$IMG" 188 4)"
assert_eq "geometry at 420" "015e0800000000000000000108000000000102800000" "$(read_hex "$IMG" 420 22)"
assert_eq "magic at 508" "dabe" "$(read_hex "$IMG" 508 2)"
assert_eq "checksum: XOR of all words" 0 "$(label_xor "$IMG" 0 big)"
is_zero "$IMG" 512 1536 || fail "label sector beyond the label is not zero"
IMAGE_BLOCKS=$(read_be32 "$IMG" 448)
N=$((IMAGE_BLOCKS / 4))
assert_eq "partition 0 from cylinder 0" 0 "$(read_be32 "$IMG" 444)"
assert_eq "partition 0 is whole cylinders" 0 $((IMAGE_BLOCKS % 640))
assert_eq "partition 1 after the image" $((N / 160)) "$(read_be32 "$IMG" 452)"
assert_eq "partition 1 blocks" 1280 "$(read_be32 "$IMG" 456)"
assert_eq "partition 2 after partition 1" $((N / 160 + 2)) "$(read_be32 "$IMG" 460)"
assert_eq "partition 2 blocks" 640 "$(read_be32 "$IMG" 464)"
is_zero "$IMG" 468 40 || fail "map entries 3 to 7 are not zero"
assert_eq "image size: image, partitions, ending pad" $((N + 480 + 150)) "$(sector_count "$IMG")"
check_partition "$IMG" $((N * SECTOR)) $((2 * CYL)) "$WORK/big.img"
check_partition "$IMG" $((N * SECTOR + 2 * CYL)) $CYL "$WORK/small.img"
assert_contains "total message" "$DP_ERR" "Total extents including sparc boot = $((N + 480))"
check_tree "$IMG" sparc
if have partx; then
    assert_eq "partx reads the Sun label" "1 0 $((IMAGE_BLOCKS - 1))
2 $IMAGE_BLOCKS $((IMAGE_BLOCKS + 1279))
3 $((IMAGE_BLOCKS + 1280)) $((IMAGE_BLOCKS + 1919))" "$(partx --show -g -o NR,START,END "$IMG" | awk '{print $1, $2, $3}')"
fi

begin_case "SPARC ... repeats the last boot partition"
IMG=$WORK/repeat.iso
build_image repeat "$IMG" -no-pad -sparc-boot "$WORK/small.img,..." "$WORK/tree"
IMAGE_BLOCKS=$(read_be32 "$IMG" 448)
N=$((IMAGE_BLOCKS / 4))
assert_eq "one copy of the file" $((N + 160)) "$(sector_count "$IMG")"
for p in 1 2 3 4 5 6 7; do
    assert_eq "partition $p map entry" "$(printf '%08x%08x' $((N / 160)) 640)" "$(read_hex "$IMG" $((444 + 8 * p)) 8)"
done
assert_eq "all seven tagged as boot" "$(printf '00040010'; printf '00020010%.0s' 1 2 3 4 5 6 7)" "$(read_hex "$IMG" 142 32)"
check_partition "$IMG" $((N * SECTOR)) $CYL "$WORK/small.img"

begin_case "x86 label with the PC partition table"
IMG=$WORK/x86.iso
build_image x86 "$IMG" -sunx86-boot "$WORK/small.img,,,$WORK/big.img" "$WORK/tree"
is_zero "$IMG" 0 446 || fail "boot code area before the table is not zero"
assert_eq "MBR entry: active, type 0x82, first block 1" "800000008200000001000000" "$(read_hex "$IMG" 446 12)"
is_zero "$IMG" 462 48 || fail "MBR entries 2 to 4 are not zero"
assert_eq "MBR signature" "55aa" "$(read_hex "$IMG" 510 2)"
L=1024
assert_eq "sanity at 12" "eede0d60" "$(read_hex "$IMG" $((L + 12)) 4)"
assert_eq "version at 16" 1 "$(read_le32 "$IMG" $((L + 16)))"
assert_eq "sector size at 28" 512 "$(read_le16 "$IMG" $((L + 28)))"
assert_eq "partitions at 30" 16 "$(read_le16 "$IMG" $((L + 30)))"
assert_eq "default label text" "CD-ROM Disc with Sun x86 boot created by discpress" "$(read_text "$IMG" $((L + 328)) 128)"
assert_eq "geometry at 456" "0008000000080000000000000100000080020000010000000000" "$(read_hex "$IMG" $((L + 456)) 26)"
assert_eq "rpm at 482" 350 "$(read_le16 "$IMG" $((L + 482)))"
assert_eq "magic at 508" "beda" "$(read_hex "$IMG" $((L + 508)) 2)"
assert_eq "checksum: XOR of all words" 0 "$(label_xor "$IMG" $L little)"
# Partition entries: tag, flags, first block (from block 1), blocks.
B=$(($(read_le32 "$IMG" $((L + 92))) + 1))
N=$((B / 4))
assert_eq "image is whole cylinders" 0 $((B % 640))
part() { echo "$(read_le16 "$IMG" $((L + 72 + 12 * $1))) $(read_le16 "$IMG" $((L + 74 + 12 * $1))) $(read_le32 "$IMG" $((L + 76 + 12 * $1))) $(read_le32 "$IMG" $((L + 80 + 12 * $1)))"; }
assert_eq "partition 0: small.img after the image" "2 16 $((B - 1)) 640" "$(part 0)"
assert_eq "partition 1: the image" "4 16 0 $((B - 1))" "$(part 1)"
assert_eq "partition 2: the whole disk" "0 0 0 $((B + 1920))" "$(part 2)"
assert_eq "partition 3: big.img after partition 0" "4 16 $((B + 640 - 1)) 1280" "$(part 3)"
assert_eq "partition 4 unused" "0 0 0 0" "$(part 4)"
assert_eq "MBR length" $((B + 1920 - 1)) "$(read_le32 "$IMG" 458)"
check_partition "$IMG" $(((1 + $(part 0 | cut -d' ' -f3)) * 512)) $CYL "$WORK/small.img"
check_partition "$IMG" $(((1 + $(part 3 | cut -d' ' -f3)) * 512)) $((2 * CYL)) "$WORK/big.img"
assert_eq "image size" $((N + 480 + 150)) "$(sector_count "$IMG")"
check_tree "$IMG" x86
if have fdisk; then
    fdisk -l "$IMG" >"$WORK/fdisk.txt" 2>&1
    assert_contains "fdisk reads the PC partition table" "$WORK/fdisk.txt" "$((B + 1920 - 1))"
fi
if have partx; then
    assert_eq "partx: PC partition and the slices inside it" "1 1 $((B + 1919)) 0x82
5 $B $((B + 639)) 0x2
6 1 $((B - 1)) 0x4
7 $((B + 640)) $((B + 1919)) 0x4" "$(partx --show -g -o NR,START,END,TYPE "$IMG" | awk '{print $1, $2, $3, $4}')"
fi

begin_case "-G alone fills the system area and leaves the image as it was"
build_image plain "$WORK/plain.iso" "$WORK/tree"
build_image generic "$WORK/g.iso" -G "$WORK/area.bin" "$WORK/tree"
extract_bytes "$WORK/g.iso" 0 $((16 * SECTOR)) "$WORK/g-area.bin"
head -c $((16 * SECTOR)) "$WORK/area.bin" >"$WORK/area16.bin"
assert_same_bytes "first 16 sectors are the file's" "$WORK/area16.bin" "$WORK/g-area.bin"
assert_eq "same size as without -G" "$(sector_count "$WORK/plain.iso")" "$(sector_count "$WORK/g.iso")"
# Sector 16 holds the creation time, 18 the version block with the options.
assert_eq "terminator unchanged" "$(read_hex "$WORK/plain.iso" $((17 * SECTOR)) $SECTOR)" "$(read_hex "$WORK/g.iso" $((17 * SECTOR)) $SECTOR)"
tail -c +$((19 * SECTOR + 1)) "$WORK/plain.iso" >"$WORK/plain-rest"
tail -c +$((19 * SECTOR + 1)) "$WORK/g.iso" >"$WORK/g-rest"
assert_same_bytes "sectors after the version block unchanged" "$WORK/plain-rest" "$WORK/g-rest"
assert_eq "same directory records" "$(iso_walk "$WORK/plain.iso")" "$(iso_walk "$WORK/g.iso")"
check_tree "$WORK/g.iso" generic
build_image generic_short "$WORK/gs.iso" -G "$WORK/short.bin" "$WORK/tree"
extract_bytes "$WORK/gs.iso" 0 3000 "$WORK/gs-head.bin"
assert_same_bytes "short file at the start" "$WORK/short.bin" "$WORK/gs-head.bin"
is_zero "$WORK/gs.iso" 3000 $((16 * SECTOR - 3000)) || fail "short -G file is not padded with zeros"

begin_case "-G under a SPARC label"
IMG=$WORK/gl.iso
build_image generic_label "$IMG" -G "$WORK/area.bin" -sparc-boot "$WORK/small.img" "$WORK/tree"
assert_eq "default SPARC label over the file" "CD-ROM Disc with Sun sparc boot created by discpress" "$(read_text "$IMG" 0 128)"
assert_eq "label checksum" 0 "$(label_xor "$IMG" 0 big)"
extract_bytes "$IMG" 512 $((16 * SECTOR - 512)) "$WORK/gl-rest.bin"
tail -c +513 "$WORK/area16.bin" >"$WORK/area-rest.bin"
assert_same_bytes "the file after the label" "$WORK/area-rest.bin" "$WORK/gl-rest.bin"
check_tree "$IMG" generic_label

begin_case "failures"
# Faults of the boot image lists stop the run while the options are read,
# before the output is opened; the -G file is opened only when written.
# tag | status | output opened | message | options
while IFS='|' read -r tag status opened message args; do
    [[ -z $tag ]] && continue
    # shellcheck disable=SC2086 # the options are split on purpose
    run_dp "$tag" -o "$WORK/$tag.iso" $args "$WORK/tree"
    assert_status "$tag" "$status"
    assert_contains "$tag message" "$DP_ERR" "$message"
    if [[ $opened == no ]]; then assert_missing "$tag: no output" "$WORK/$tag.iso"; fi
done <<EOF
both_labels|255|no|-sparc-boot and -sunx86-boot are mutual exclusive.|-sparc-boot $WORK/small.img -sunx86-boot $WORK/small.img
missing_boot|2|no|Cannot access '$WORK/none.img'.|-sparc-boot $WORK/none.img
x86_partition_1|255|no|Partition 1 may not have a filename.|-sunx86-boot $WORK/small.img,$WORK/small.img
too_many|255|no|Too many boot partitions.|-sparc-boot a,b,c,d,e,f,g,h
missing_generic|2|yes|Cannot open '$WORK/none.bin'.|-G $WORK/none.bin
EOF

e2e_finish
