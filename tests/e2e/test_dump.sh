#!/usr/bin/env bash
# Structure dumps: small trees built with each file system option are dumped
# with dpdump --no-times and compared with the expected dumps in expected/,
# which fixes the layout of every descriptor, path table, directory record
# and SUSP entry, the El Torito catalog, the UDF structures and the HFS
# volume. Independent readers then confirm what the dump says (iso-info's
# extents, udfinfo's counts and sequence locations, file bytes at the
# extents the dump gives), and damaged images must give a message and a
# non-zero status, not a crash.
#
# After an intended layout change, rewrite the expected dumps with
#   DPDUMP_UPDATE=1 bash tests/e2e/test_dump.sh build/discpress
# and review the difference in git before committing it.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

DPDUMP=$(dirname "$DP")/dpdump
EXPECTED=$(cd "$(dirname "$0")" && pwd)/expected
export HOME=$WORK/nohome DISCPRESSRC=
cd "$WORK" || exit 1
if [[ ! -x $DPDUMP ]]; then
    fail "dpdump is not built beside $DP"
    e2e_finish
fi

# make_fixed_tree ROOT < TABLE: a tree in the language of make_tree (lib.sh)
# with fixed modes, so that the Rock Ridge attributes do not depend on the
# umask.
make_fixed_tree() {
    make_tree "$1" && fix_modes "$1"
}

# run_dump TAG IMAGE DPDUMP-OPTION...: the dump in $WORK/TAG.dump, messages
# in $WORK/TAG.dump.err, status in DUMP_STATUS.
run_dump() {
    local tag=$1 image=$2
    shift 2
    DUMP_STATUS=0
    "$DPDUMP" "$@" "$image" >"$WORK/$tag.dump" 2>"$WORK/$tag.dump.err" || DUMP_STATUS=$?
}

# compare_dump TAG IMAGE DPDUMP-OPTION...: a clean dump equal to
# expected/dump_TAG.txt (rewritten first with DPDUMP_UPDATE=1).
compare_dump() {
    local tag=$1 image=$2
    shift 2
    run_dump "$tag" "$image" --no-times "$@"
    assert_eq "$tag: dpdump status" 0 "$DUMP_STATUS"
    assert_empty_file "$tag: dpdump messages" "$WORK/$tag.dump.err"
    [[ ${DPDUMP_UPDATE:-0} == 1 ]] && cp "$WORK/$tag.dump" "$EXPECTED/dump_$tag.txt"
    assert_same_text "$tag: dump" "$EXPECTED/dump_$tag.txt" "$WORK/$tag.dump"
}

# dump_records DUMP SECTION: "kind extent size" of every directory record
# in the directories of SECTION ("iso" or "joliet"), sorted.
dump_records() {
    awk -v want="$2: directories" '
        /^[a-z]+: / { on = ($0 == want); next }
        on && match($0, / extent [0-9]+ size [0-9]+ flags 0x[0-9a-f]+ seq/) {
            split(substr($0, RSTART, RLENGTH), f, " ")
            # The directory bit, 0x02, of the flags byte.
            print (index("2367abef", substr(f[6], 4, 1)) ? "d" : "-"), f[2], f[4] }' "$1" |
        LC_ALL=C sort
}

# isoinfo_records IMAGE ISO-INFO-OPTION...: the same from iso-info.
isoinfo_records() {
    local image=$1
    shift
    iso-info --no-header -l "$@" "$image" 2>&1 |
        awk 'match($0, /^ *[d-] \[LSN +[0-9]+\] +[0-9]+ /) {
                 s = substr($0, RSTART, RLENGTH); gsub(/[][]|LSN/, " ", s)
                 split(s, f, " "); print f[1], f[2], f[3] }' | LC_ALL=C sort
}

# Same extents and sizes from dpdump and iso-info, record for record.
cross_check_isoinfo() {
    local tag=$1 image=$2 section=$3
    shift 3
    dump_records "$WORK/$tag.dump" "$section" >"$WORK/$tag.$section.records"
    isoinfo_records "$image" "$@" >"$WORK/$tag.$section.isoinfo"
    assert_eq "$tag: $section records found" 1 "$([[ -s $WORK/$tag.$section.records ]] && echo 1)"
    assert_same_text "$tag: $section extents as iso-info lists them" \
        "$WORK/$tag.$section.isoinfo" "$WORK/$tag.$section.records"
}

BASE_TREE='
f|readme.txt|a small file
f|data.bin|some data
d|docs
f|docs/guide.txt|the guide
d|docs/empty
'

have iso-info || skip_test "iso-info (libcdio-utils) is not installed"
have udfinfo || skip_test "udfinfo (udftools) is not installed"
have bsdtar || skip_test "bsdtar (libarchive-tools) is not installed"
have python3 || skip_test "python3 is not installed"

begin_case "plain ISO9660"
make_fixed_tree plain <<<"$BASE_TREE"
build_image plain plain.iso plain
compare_dump plain plain.iso
cross_check_isoinfo plain plain.iso iso --no-joliet --no-rock-ridge

begin_case "Rock Ridge: a long name in a continuation area, a relocated deep directory, a link"
LONG=$(printf 'n%.0s' {1..200})
make_fixed_tree rock <<EOF
$BASE_TREE
f|$LONG.txt|long
d|1/2/3/4/5/6/7/8
f|1/2/3/4/5/6/7/8/deep.txt|deep
l|docs/readme.lnk|../readme.txt
EOF
build_image rock rock.iso -R -uid 0 -gid 0 rock
compare_dump rock rock.iso --iso
cross_check_isoinfo rock rock.iso iso --no-joliet --no-rock-ridge
assert_contains "rock: a continuation area is followed" "$WORK/rock.dump" "continuation at block"
# The NM pieces of the long name's record, in the record and its
# continuation area, joined.
long_nm=$(awk '/^    "NNNNNNNN/ { on = 1; next } /^    [".]/ { on = 0 }
               on && /^ *NM / { sub(/^ *NM (flags 0x01 )?"/, ""); sub(/"$/, ""); printf "%s", $0 }' \
          "$WORK/rock.dump")
assert_eq "rock: the long name, partly in the continuation area" "$LONG.txt" "$long_nm"
assert_contains "rock: a relocated directory" "$WORK/rock.dump" "  RE"

begin_case "Joliet"
make_fixed_tree joliet <<<"$BASE_TREE
f|Mixed Case Name.txt|mixed"
build_image joliet joliet.iso -J joliet
compare_dump joliet joliet.iso
cross_check_isoinfo joliet joliet.iso joliet

begin_case "UDF"
make_fixed_tree udf <<<"$BASE_TREE"
# A fixed moment makes the UDF volume set identifier the same in both
# descriptor sequences.
SOURCE_DATE_EPOCH=1000000000 build_image udf udf.iso -udf udf
compare_dump udf udf.iso --udf
udfinfo udf.iso >"$WORK/udfinfo.txt" 2>&1
# kind of file entry | udfinfo's count
for pair in file:numfiles directory:numdirs; do
    want=$(sed -n "s/^${pair#*:}=//p" "$WORK/udfinfo.txt")
    assert_eq "udf: ${pair%:*} entries as udfinfo counts them" "$want" \
        "$(grep -c "^ *fe ${pair%:*} " "$WORK/udf.dump")"
done
# udfinfo's extent type | the dump's words for it
while IFS='|' read -r type words; do
    [[ -z $type ]] && continue
    start=$(sed -n "s/^start=\([0-9]*\), blocks=[0-9]*, type=$type\$/\1/p" "$WORK/udfinfo.txt")
    assert_contains "udf: $type where udfinfo finds it" "$WORK/udf.dump" "$words ${start:-(not listed by udfinfo)}"
done <<<"
MVDS|main volume descriptor sequence at sector
RVDS|reserve sequence at sector
LVID|integrity at sector"
# The data of a file lies where its allocation descriptor says.
data_sector=$(awk '/fid "readme.txt"/ { f = 1 } f && /ad length/ { sub(/.*\(sector /, ""); sub(/\).*/, ""); print; exit }' "$WORK/udf.dump")
extract_bytes udf.iso $((data_sector * SECTOR)) "$(stat -c %s udf/readme.txt)" "$WORK/udf.readme"
assert_same_bytes "udf: readme.txt at the sector of its extent" udf/readme.txt "$WORK/udf.readme"

begin_case "El Torito, no emulation, with a boot information table"
make_fixed_tree boot <<<"$BASE_TREE"
mkdir -p boot/boot && head -c 4096 /dev/zero | tr '\0' 'B' >boot/boot/loader.img
build_image boot boot.iso -b boot/loader.img -c boot/boot.cat -no-emul-boot -boot-load-size 4 \
    -boot-info-table boot
compare_dump boot boot.iso --boot
rba=$(sed -n 's/^  initial: .* rba \([0-9]*\)$/\1/p' "$WORK/boot.dump")
extract_bytes boot.iso $((rba * SECTOR)) 4096 "$WORK/loader.got"
# The table is in the image's copy, bytes 8 to 63; the source file keeps
# its bytes.
cmp -s <(head -c 8 boot/boot/loader.img) <(head -c 8 "$WORK/loader.got") &&
    cmp -s <(tail -c +65 boot/boot/loader.img) <(tail -c +65 "$WORK/loader.got") &&
    pass_check || fail "boot: the image at the initial entry's sector differs beyond its table"
assert_eq "boot: the source keeps its bytes" "$(printf 'B%.0s' $(seq 4096))" "$(cat boot/boot/loader.img)"
assert_contains "boot: the table's checksum holds" "$WORK/boot.dump" "checksum ok"

begin_case "HFS hybrid"
make_fixed_tree hfs <<<"$BASE_TREE"
build_image hfs hfs.iso -hfs hfs
compare_dump hfs hfs.iso --hfs
# The data fork of readme.txt starts at allocation block S of its extent
# record: byte first_alloc * 512 + S * alloc_size of the volume.
read -r alloc_size first_alloc < <(sed -n 's/.*alloc_size \([0-9]*\) first_alloc \([0-9]*\).*/\1 \2/p' "$WORK/hfs.dump")
start=$(awk '/"readme.txt": file/ { f = 1 } f && /data / { split($4, e, "+"); print e[1]; exit }' "$WORK/hfs.dump")
offset=$(sed -n 's/^hfs: volume at byte \([0-9]*\),.*/\1/p' "$WORK/hfs.dump")
extract_bytes hfs.iso $((offset + first_alloc * 512 + start * alloc_size)) \
    "$(stat -c %s hfs/readme.txt)" "$WORK/hfs.readme"
assert_same_bytes "hfs: readme.txt at its data extent" hfs/readme.txt "$WORK/hfs.readme"

begin_case "every part of one image, and times when asked for"
SOURCE_DATE_EPOCH=1000000000 build_image all all.iso -R -J -udf -hfs -b boot/loader.img -no-emul-boot boot
run_dump all all.iso
assert_eq "all parts: status" 0 "$DUMP_STATUS"
for part in "iso: directories" "joliet: directories" "boot: El Torito" "udf: files" "hfs: volume"; do
    assert_contains "all parts: $part" "$WORK/all.dump" "$part"
done
assert_contains "times: the descriptor dates" "$WORK/all.dump" "created 20"
assert_contains "times: TF entries carry dates" "$WORK/all.dump" "TF flags 0x0e modify 20"
run_dump some all.iso --no-times --joliet
assert_not_contains "--joliet leaves out the ISO9660 tree" "$WORK/some.dump" "iso: "
assert_not_contains "--no-times leaves out dates" "$WORK/some.dump" "created"

begin_case "the listing of the ISO9660 tree, as iso-info finds it"
run_dump list-rock rock.iso --list
assert_eq "list: status" 0 "$DUMP_STATUS"
assert_empty_file "list: messages" "$WORK/list-rock.dump.err"
# Five tab-separated fields: tree, type, sector, size, path.
bad_lines=$(awk -F'\t' 'NF != 5 || $1 !~ /^(iso|rr)$/ || $2 !~ /^[dfl]$/ || $3 !~ /^[0-9]+$/ ||
                         $4 !~ /^[0-9]+$/ || $5 !~ /^\// { print NR ": " $0 }' "$WORK/list-rock.dump")
assert_eq "list: lines of five fields" "" "$bad_lines"
assert_eq "list: the root first" "iso d $(read_le32 rock.iso $((16 * SECTOR + 156 + 2)))" \
    "$(head -n 1 "$WORK/list-rock.dump" | awk -F'\t' '{ print $1, $2, $3 }')"
# Every record but "." and "..", with iso-info's kinds.
awk -F'\t' '$1 == "iso" && NR > 1 { print ($2 == "d" ? "d" : "-"), $3, $4 }' "$WORK/list-rock.dump" |
    LC_ALL=C sort >"$WORK/list-rock.records"
iso-info --no-header -l --no-joliet --no-rock-ridge rock.iso 2>&1 |
    awk 'match($0, /^ *[d-] \[LSN +[0-9]+\] +[0-9]+ /) && $NF != "." && $NF != ".." {
             s = substr($0, RSTART, RLENGTH); gsub(/[][]|LSN/, " ", s)
             split(s, f, " "); print f[1], f[2], f[3] }' | LC_ALL=C sort >"$WORK/list-rock.isoinfo"
assert_same_text "list: extents and sizes as iso-info lists them" \
    "$WORK/list-rock.isoinfo" "$WORK/list-rock.records"
assert_contains "list: a path two levels down" "$WORK/list-rock.dump" $'\t/DOCS/GUIDE.TXT;1'

begin_case "the listing of the Rock Ridge tree, against the source tree"
# The Rock Ridge names (the long one partly in a continuation area), the
# link as a link, the relocated directory at its place, rr_moved as it is.
awk -F'\t' '$1 == "rr" { print $2, $5 }' "$WORK/list-rock.dump" | LC_ALL=C sort >"$WORK/list-rr.paths"
(cd rock && find . -mindepth 1 -printf '%y /%P\n') | { printf '%s\n' "d /" "d /rr_moved"; cat; } |
    LC_ALL=C sort >"$WORK/rock.paths"
assert_same_text "list: the Rock Ridge tree is the source tree" "$WORK/rock.paths" "$WORK/list-rr.paths"
while IFS=$'\t' read -r tree type sector size path; do
    [[ $tree == rr && $type == f ]] || continue
    extract_bytes rock.iso $((sector * SECTOR)) "$size" "$WORK/list.file"
    assert_same_bytes "list: rr $path at sector $sector" "rock$path" "$WORK/list.file"
done <"$WORK/list-rock.dump"
moved=$(awk -F'\t' '$1 == "iso" && $5 == "/RR_MOVED/8" { print $2, $3, $4 }' "$WORK/list-rock.dump")
assert_eq "list: the relocated directory where it belongs, as it lies in RR_MOVED" "d ${moved#d }" \
    "$(awk -F'\t' '$1 == "rr" && $5 == "/1/2/3/4/5/6/7/8" { print $2, $3, $4 }' "$WORK/list-rock.dump")"
[[ $moved == d\ * ]] && pass_check || fail "list: no /RR_MOVED/8 in the ISO9660 tree: $moved"

begin_case "the listing of the Joliet tree, against the source tree"
run_dump list-joliet joliet.iso --list --joliet
assert_eq "list --joliet: status" 0 "$DUMP_STATUS"
assert_not_contains "list --joliet: no ISO9660 lines" "$WORK/list-joliet.dump" $'iso\t'
# The paths are the source tree's, and each file's bytes lie at its sector.
awk -F'\t' '{ sub(/;1$/, "", $5); print $2, $5 }' "$WORK/list-joliet.dump" | LC_ALL=C sort \
    >"$WORK/list-joliet.paths"
(cd joliet && find . -mindepth 1 -printf '%y %P\n' | sed 's,^\(.\) ,\1 /,; s/^d \/$/d \//') |
    { echo "d /"; cat; } | LC_ALL=C sort >"$WORK/joliet.paths"
assert_same_text "list --joliet: the source tree's paths" "$WORK/joliet.paths" "$WORK/list-joliet.paths"
while IFS=$'\t' read -r tree type sector size path; do
    [[ $type == f ]] || continue
    path=${path%;1}
    extract_bytes joliet.iso $((sector * SECTOR)) "$size" "$WORK/list.file"
    assert_same_bytes "list --joliet: $path at sector $sector" "joliet$path" "$WORK/list.file"
done <"$WORK/list-joliet.dump"
run_dump list-both joliet.iso --list
assert_eq "list: both trees by default" "iso joliet" \
    "$(cut -f 1 "$WORK/list-both.dump" | uniq | tr '\n' ' ' | sed 's/ $//')"

begin_case "the listing of the UDF tree, against the source tree"
run_dump list-udf udf.iso --list --udf
assert_eq "list --udf: status" 0 "$DUMP_STATUS"
assert_empty_file "list --udf: messages" "$WORK/list-udf.dump.err"
bad_lines=$(awk -F'\t' 'NF != 5 || $1 != "udf" || $2 !~ /^[dfl]$/ || $3 !~ /^([0-9]+|-)$/ ||
                         $4 !~ /^[0-9]+$/ || $5 !~ /^\// { print NR ": " $0 }' "$WORK/list-udf.dump")
assert_eq "list --udf: lines of five fields, all of the UDF tree" "" "$bad_lines"
assert_eq "list --udf: the root first" "udf d /" \
    "$(head -n 1 "$WORK/list-udf.dump" | awk -F'\t' '{ print $1, $2, $5 }')"
awk -F'\t' '{ print $2, $5 }' "$WORK/list-udf.dump" | LC_ALL=C sort >"$WORK/list-udf.paths"
(cd udf && find . -mindepth 1 -printf '%y /%P\n') | { echo "d /"; cat; } | LC_ALL=C sort \
    >"$WORK/udf.paths"
assert_same_text "list --udf: the source tree's paths" "$WORK/udf.paths" "$WORK/list-udf.paths"
# Each file's bytes lie at its sector; each directory's entry count as
# udfinfo counts them.
while IFS=$'\t' read -r tree type sector size path; do
    [[ $type == f ]] || continue
    assert_eq "list --udf: size of $path" "$(stat -c %s "udf$path")" "$size"
    extract_bytes udf.iso $((sector * SECTOR)) "$size" "$WORK/list.file"
    assert_same_bytes "list --udf: $path at sector $sector" "udf$path" "$WORK/list.file"
done <"$WORK/list-udf.dump"
assert_eq "list --udf: directories as udfinfo counts them" \
    "$(sed -n 's/^numdirs=//p' "$WORK/udfinfo.txt")" "$(grep -c $'^udf\td\t' "$WORK/list-udf.dump")"
run_dump list-udf-default udf.iso --list
assert_not_contains "list: the UDF tree only when asked for" "$WORK/list-udf-default.dump" $'udf\t'

# split_extents IMAGE MODE: the root record of BIG.BIN;1 becomes three
# records, extents of 2048, 2048 and the rest of its bytes, back to back
# where its data lies, each with the record's System Use area. MODE "sound",
# "last-flagged" (the last record also says the file goes on) or "renamed"
# (the second record has another name).
split_extents() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
path, mode = sys.argv[1], sys.argv[2]
S = 2048
data = bytearray(open(path, "rb").read())
root, root_size = struct.unpack_from("<I", data, 16 * S + 158)[0], struct.unpack_from("<I", data, 16 * S + 166)[0]
old, records, pos = data[root * S:root * S + root_size], [], 0
while pos < len(old):
    if old[pos] == 0:
        pos = (pos // S + 1) * S
        continue
    records.append(bytes(old[pos:pos + old[pos]]))
    pos += old[pos]
out = []
for r in records:
    n = r[32]
    if r[33:33 + n] != b"BIG.BIN;1":
        out.append(r)
        continue
    extent, size = struct.unpack_from("<I", r, 2)[0], struct.unpack_from("<I", r, 10)[0]
    for i, length in enumerate([S, S, size - 2 * S]):
        last = i == 2
        b = bytearray(r)
        for at, value in ((2, extent), (10, length)):
            struct.pack_into("<I", b, at, value)
            struct.pack_into(">I", b, at + 4, value)
        b[25] = (b[25] & 0x7F) | (0 if last and mode != "last-flagged" else 0x80)
        if mode == "renamed" and i == 1:
            b[33] = ord("X")
        out.append(bytes(b))
        extent += length // S
new, pos = bytearray(root_size), 0
for r in out:
    if pos % S + len(r) > S:
        pos = (pos // S + 1) * S
    new[pos:pos + len(r)] = r
    pos += len(r)
assert pos <= root_size
data[root * S:root * S + root_size] = new
open(path, "wb").write(data)
PY
}

begin_case "a file in several extents (its records split by hand)"
# The dump shows every record and the file they make; the listing gives the
# file one line with its whole size and every extent, in the ISO9660 and
# the Rock Ridge trees; bsdtar reads the file whole.
mkdir -p multi
head -c 6244 /dev/urandom >multi/big.bin
printf 'after\n' >multi/zz.txt
build_image multi multi.iso -R multi
split_extents multi.iso sound
run_dump multi multi.iso --iso --no-times
assert_eq "several extents: dump status" 0 "$DUMP_STATUS"
assert_empty_file "several extents: dump messages" "$WORK/multi.dump.err"
assert_eq "several extents: three records" 3 "$(grep -c '^    "BIG.BIN;1" ' "$WORK/multi.dump")"
assert_contains "several extents: the file they make" "$WORK/multi.dump" \
    "      file in 3 extents, 6244 bytes"
run_dump multi-list multi.iso --list
assert_eq "several extents: list status" 0 "$DUMP_STATUS"
first=$(awk -F'\t' '$1 == "iso" && $5 == "/BIG.BIN;1" { print $3 }' "$WORK/multi-list.dump")
extents="$first:2048,$((first + 1)):2048,$((first + 2)):2148"
assert_eq "several extents: one iso line, the whole size, every extent" \
    "$(printf 'iso\tf\t%s\t6244\t/BIG.BIN;1\t%s' "$first" "$extents")" \
    "$(grep -F BIG.BIN "$WORK/multi-list.dump")"
assert_eq "several extents: one rr line" \
    "$(printf 'rr\tf\t%s\t6244\t/big.bin\t%s' "$first" "$extents")" \
    "$(grep -F big.bin "$WORK/multi-list.dump")"
extract_bytes multi.iso $((first * SECTOR)) 6244 "$WORK/multi.file"
assert_same_bytes "several extents: the bytes at the first sector" multi/big.bin "$WORK/multi.file"
mkdir -p multi.x && bsdtar -xf multi.iso -C multi.x 2>"$WORK/multi.bsdtar.err"
assert_same_bytes "several extents: bsdtar reads the file whole" multi/big.bin multi.x/big.bin
for mode in last-flagged renamed; do
    build_image "multi-$mode" "multi-$mode.iso" -R multi
    split_extents "multi-$mode.iso" "$mode"
    run_dump "multi-$mode" "multi-$mode.iso" --iso --no-times
    assert_eq "$mode: dump status" 1 "$DUMP_STATUS"
    assert_contains "$mode: the fault" "$WORK/multi-$mode.dump" \
        "!! the file goes on in the next record, but that record is another file's"
    assert_contains "$mode: on standard error" "$WORK/multi-$mode.dump.err" "another file's"
done

begin_case "a UDF file in two allocation descriptors"
# One short_ad holds less than 1 GiB: a file of 1200 MiB has two, the
# second starting where the first ends; a mark at the start of each extent
# lies at the sector the dump gives.
mkdir -p udfbig
truncate -s $((1200 << 20)) udfbig/big.bin
UDF_AD=$((0x3FFFF800))
for at in 0 $UDF_AD; do
    printf 'mark@%d' "$at" | dd of=udfbig/big.bin bs=1 seek="$at" conv=notrunc status=none
done
build_image udfbig udfbig.iso -udf udfbig
run_dump udfbig udfbig.iso --udf --no-times
assert_eq "udf: dump status" 0 "$DUMP_STATUS"
assert_contains "udf: the form and the size of the descriptors" "$WORK/udfbig.dump" \
    "        allocation descriptors short_ad, 16 bytes"
grep -A2 'allocation descriptors short_ad, 16 bytes' "$WORK/udfbig.dump" | tail -n 2 |
    sed 's/.*ad length \([0-9]*\) block \([0-9]*\) (sector \([0-9]*\))$/\1 \2 \3/' >udfbig.ads
read -r len1 block1 sector1 len2 block2 sector2 <<<"$(tr '\n' ' ' <udfbig.ads)"
assert_eq "udf: the extents' lengths" "$UDF_AD $(((1200 << 20) - UDF_AD))" "$len1 $len2"
assert_eq "udf: the second extent follows the first" $((block1 + UDF_AD / SECTOR)) "$block2"
run_dump udfbig-list udfbig.iso --list --udf
assert_eq "udf: list status" 0 "$DUMP_STATUS"
assert_eq "udf: one list line, the whole size, every extent" \
    "$(printf 'udf\tf\t%s\t%s\t/big.bin\t%s' "$sector1" $((1200 << 20)) "$sector1:$len1,$sector2:$len2")" \
    "$(grep -F big.bin "$WORK/udfbig-list.dump")"
for pair in "0 $sector1" "$UDF_AD $sector2"; do
    read -r at sector <<<"$pair"
    assert_eq "udf: the mark of byte $at at sector $sector" "mark@$at" \
        "$(read_text udfbig.iso $((sector * SECTOR)) $((5 + ${#at})))"
done
rm -f udfbig.iso
rm -rf udfbig

begin_case "the command line"
"$DPDUMP" --help >"$WORK/help.out" 2>&1
assert_eq "--help status" 0 "$?"
for word in --list --no-times --iso "Exit status"; do
    assert_contains "--help names $word" "$WORK/help.out" "$word"
done
"$DPDUMP" --version >"$WORK/version.out" 2>&1
assert_eq "--version status" 0 "$?"
grep -qxE 'dpdump [0-9]+\.[0-9]+\.[0-9]+' "$WORK/version.out" && pass_check ||
    fail "--version printed: $(cat "$WORK/version.out")"
# usage tag | options: each is refused with status 2 and the usage text.
while IFS='|' read -r tag options; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$options"
    run_dump "usage-$tag" plain.iso "${argv[@]}"
    assert_eq "$tag: status" 2 "$DUMP_STATUS"
    assert_contains "$tag: the usage" "$WORK/usage-$tag.dump.err" "usage: dpdump"
done <<<"
unknown option|--bogus
list of the boot part|--list --boot
list of the HFS part|--list --udf --hfs"

# --- damaged images ----------------------------------------------------------

# patch IMAGE OFFSET HEX: overwrites bytes.
patch() {
    printf '%b' "$(sed 's/../\\x&/g' <<<"$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

ROOT=$(read_le32 rock.iso $((16 * SECTOR + 156 + 2)))
PLAIN_ROOT=$(read_le32 plain.iso $((16 * SECTOR + 156 + 2)))
M_TABLE=$(read_be32 rock.iso $((16 * SECTOR + 148)))

# tag | image | byte offset | bytes | text the dump must show
DAMAGE="
truncated|rock|-|-|lies outside the image
no-descriptor|rock|$((16 * SECTOR + 1))|585858|no CD001
root-extent-halves|rock|$((16 * SECTOR + 156 + 2))|ffff0000|halves differ
short-record|plain|$((PLAIN_ROOT * SECTOR + 68))|10|directory record length 16 below
m-table|rock|$((M_TABLE * SECTOR + 2))|00000099|M path table at sector $M_TABLE differs
table-size|rock|$((16 * SECTOR + 132))|ffffff7f7fffffff|path table
dotdot|plain|$((PLAIN_ROOT * SECTOR + 34 + 2))|0900000000000009|\"..\" names sector 9
susp-length|rock|$((ROOT * SECTOR + 34 + 7 + 2))|ff|malformed SUSP entry
ce-outside|rock|-|-|-
anchor|udf|$((256 * SECTOR + 4))|00|anchor at 256: tag checksum fails
catalog|boot|-|-|-
hfs-mdb|hfs|$((1024 + 20))|00000000|HFS volume
"
while IFS='|' read -r tag base offset bytes want; do
    [[ -z $tag ]] && continue
    cp "$base.iso" "bad-$tag.iso"
    case $tag in
        truncated) truncate -s $(((ROOT + 1) * SECTOR - 100)) "bad-$tag.iso" ;;
        ce-outside)
            # The root's CE entry names a block past the end of the image.
            at=$(grep -obUaP 'CE\x1c\x01' "bad-$tag.iso" | awk -F: -v s=$((ROOT * SECTOR)) '$1 > s { print $1; exit }')
            patch "bad-$tag.iso" $((at + 4)) ffffff0000ffffff
            want="continuation area"
            ;;
        catalog)
            cat_sector=$(sed -n 's/.*catalog at sector \([0-9]*\)$/\1/p' "$WORK/boot.dump")
            patch "bad-$tag.iso" $((cat_sector * SECTOR + 30)) 0000
            want="no validation entry"
            ;;
        *) patch "bad-$tag.iso" "$offset" "$bytes" ;;
    esac
    run_dump "bad-$tag" "bad-$tag.iso"
    if ((DUMP_STATUS == 1)); then pass_check; else fail "$tag: dpdump status $DUMP_STATUS, expected 1"; fi
    assert_contains "$tag: the dump says what is wrong" "$WORK/bad-$tag.dump" "$want"
    assert_contains "$tag: and so does the message" "$WORK/bad-$tag.dump.err" "dpdump: "
done <<<"$DAMAGE"

begin_case "the listing of a damaged image"
# Problems go to standard error and the status; the listing keeps its form.
for tag in dotdot short-record susp-length; do
    run_dump "list-bad-$tag" "bad-$tag.iso" --list
    assert_eq "$tag: --list status" 1 "$DUMP_STATUS"
    assert_contains "$tag: the message" "$WORK/list-bad-$tag.dump.err" "dpdump: "
    assert_not_contains "$tag: no marks in the listing" "$WORK/list-bad-$tag.dump" "!!"
done

e2e_finish
