# UDF: -udf images (with and without -R and -J) of a small tree read back by
# udfinfo and 7-Zip's UDF reader, with contents compared to the sources; the
# ISO9660 view still read by libcdio; our own walk of the UDF structures
# checks every tag and that UDF file data lies in the sectors the ISO9660
# records name. Also the fixed layout, padding and name limits.
# shellcheck shell=bash
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have udfinfo || skip_test "udfinfo is not installed"
have 7zz || skip_test "7zz is not installed"
have iso-info || skip_test "iso-info is not installed"
have python3 || skip_test "python3 is not installed"
export LC_ALL=C.UTF-8

# --- helpers ---------------------------------------------------------------

# udf_walk IMAGE: the UDF tree as dpdump lists it (read from the anchor at
# sector 256, the partition and the file set), "d|/PATH" and
# "f|/PATH|SECTOR|LENGTH" for every entry (SECTOR absolute, "-" for a file
# without extents), names in UTF-8. dpdump checks every tag it meets
# (identifier, checksum, CRC, location) and every extent; a fault prints a
# line starting with BAD and fails the test.
udf_walk() {
    dpdump_text "$1" --list --udf | perl -CO -e '
        # A name as dpdump writes it: \xNN and \u{XXXX} are characters (a
        # pair of surrogates one character), \" and \\ themselves.
        sub name_of {
            my $s = shift;
            $s =~ s/\\u\{(d[89ab][0-9a-f]{2})\}\\u\{(d[c-f][0-9a-f]{2})\}/
                sprintf("\\u{%x}", 0x10000 + ((hex($1) - 0xd800) << 10) + hex($2) - 0xdc00)/ge;
            $s =~ s/\\x([0-9a-f]{2})|\\u\{([0-9a-f]+)\}|\\(.)/
                defined $1 ? chr(hex $1) : defined $2 ? chr(hex $2) : $3/ge;
            return $s;
        }
        while (<STDIN>) {
            if (/^BAD /) { print; next }
            chomp;
            my ($tree, $type, $sector, $size, $path) = split /\t/;
            next unless $tree eq "udf" && $path ne "/";
            $path = name_of($path);
            print $type eq "d" ? "d|$path\n" : "f|$path|$sector|$size\n";
        }'
}

# The source tree as the UDF tree should show it.
expected_listing() {
    (cd "$1" && find . -mindepth 1 \( -type d -printf 'd|/%P\n' \) -o \( -type f -printf 'f|/%P\n' \)) |
        LC_ALL=C sort
}

# The kinds and paths of a udf_walk.
walk_paths() {
    grep -v '^BAD' "$1" | cut -d'|' -f1,2 | LC_ALL=C sort
}

# check_udf TAG IMAGE SOURCE LABEL [TAIL]: the UDF view through udfinfo,
# 7-Zip and our walk, and the ISO9660 view through libcdio. TAIL set: the
# image holds another file system's data (the HFS trees) after the files.
# 7-Zip takes a UDF volume to end after the last sector its tree names and
# then passes over nothing but zero sectors and anchor pointers; that data
# stops it short of the end anchor, so it reports "Headers Error" and "There
# are data after the end of archive" although it reads every file. Those
# two complaints, and no other, are allowed then.
check_udf() {
    local tag=$1 image=$2 src=$3 label=$4 tail=${5:-}
    local files dirs
    files=$(cd "$src" && find . -type f | wc -l)
    dirs=$(cd "$src" && find . -type d | wc -l)

    udfinfo "$image" >"$WORK/$tag.info" 2>"$WORK/$tag.info.err"
    assert_eq "$tag: udfinfo status" 0 $?
    assert_empty_file "$tag: udfinfo complaints" "$WORK/$tag.info.err"
    local want
    for want in "label=$label" "lvid=$label" "fsid=$label" blocksize=2048 udfrev=1.02 \
        udfwriterev=1.02 integrity=closed accesstype=readonly "numfiles=$files" "numdirs=$dirs" \
        "start=32, blocks=16, type=MVDS" "start=48, blocks=16, type=RVDS" \
        "start=64, blocks=1, type=LVID" "start=256, blocks=1, type=ANCHOR"; do
        assert_contains "$tag: udfinfo" "$WORK/$tag.info" "$want"
    done

    expected_listing "$src" >"$WORK/$tag.want"
    7zz l -tudf -slt -ba -- "$image" 2>&1 | awk '
        /^Path = / { p = substr($0, 8) }
        /^Folder = / { if (p != "") print (($3 == "+") ? "d" : "f") "|/" p; p = "" }' |
        LC_ALL=C sort >"$WORK/$tag.7zz"
    assert_same_text "$tag: 7-Zip UDF listing" "$WORK/$tag.want" "$WORK/$tag.7zz"
    mkdir -p "$WORK/$tag.x"
    7zz x -tudf -y -o"$WORK/$tag.x" -- "$image" >"$WORK/$tag.7zx" 2>&1
    local status=$?
    if [[ -n $tail && $status == 2 ]]; then
        awk '/^(ERRORS|WARNINGS):$/ { on = 1; next } on && (/^(--)?$/ || / = /) { on = 0 }
             on && $0 != "Headers Error" && $0 != "There are data after the end of archive"' \
            "$WORK/$tag.7zx" >"$WORK/$tag.7zx.other"
        assert_empty_file "$tag: 7-Zip complaints other than the end of the volume" "$WORK/$tag.7zx.other"
        assert_contains "$tag: 7-Zip reads it as UDF" "$WORK/$tag.7zx" "Type = Udf"
    else
        assert_eq "$tag: 7-Zip UDF extraction" 0 "$status"
    fi
    local rel
    while IFS= read -r rel; do
        assert_same_bytes "$tag: 7-Zip $rel" "$src/$rel" "$WORK/$tag.x/$rel"
    done < <(cd "$src" && find . -type f -printf '%P\n')

    udf_walk "$image" >"$WORK/$tag.walk"
    assert_not_contains "$tag: UDF structures" "$WORK/$tag.walk" "BAD"
    walk_paths "$WORK/$tag.walk" >"$WORK/$tag.walked"
    assert_same_text "$tag: UDF walk" "$WORK/$tag.want" "$WORK/$tag.walked"

    # File data is shared: each UDF extent is one of the ISO9660 file
    # extents, and holds the source's bytes.
    iso_walk "$image" | awk -F'|' '$1 == "f" { print $3 "|" $4 }' | sort -u >"$WORK/$tag.isoext"
    local kind path sector length
    while IFS='|' read -r kind path sector length; do
        [[ $kind == f ]] || continue
        if [[ $sector == - ]]; then
            assert_eq "$tag: empty $path" 0 "$length"
            continue
        fi
        assert_contains "$tag: $path data at an ISO9660 extent" "$WORK/$tag.isoext" "$sector|$length"
        extract_bytes "$image" $((sector * SECTOR)) "$length" "$WORK/$tag.data"
        assert_same_bytes "$tag: data of $path at sector $sector" "$src$path" "$WORK/$tag.data"
    done <"$WORK/$tag.walk"

    # The ISO9660 view.
    iso-info --no-header -l "$image" >"$WORK/$tag.isoinfo" 2>&1
    assert_eq "$tag: iso-info status" 0 $?
    assert_eq "$tag: iso-info lists the files" "$files" \
        "$(awk '/\[LSN/ && substr($1, 1, 1) == "-"' "$WORK/$tag.isoinfo" | wc -l)"
}

# --- the tree --------------------------------------------------------------

SRC=$WORK/src
make_tree "$SRC" <<'TREE'
d|a/b/c
r|one|1
r|a/block|2048
r|a/b/odd|32769
h|a/b/c/link|a/b/odd
TREE
: >"$SRC/empty"
echo "latin" >"$SRC/café.txt"
echo "greek" >"$SRC/a/Ελληνικά"
mkdir -p "$SRC/日本"
echo "wide" >"$SRC/日本/語.txt"

# --- readers, with and without Rock Ridge and Joliet -----------------------

for opts in "" "-R" "-J" "-R -J"; do
    tag=udf${opts// /}
    begin_case "-udf $opts"
    # shellcheck disable=SC2086 # the options are words
    build_image "$tag" "$WORK/$tag.iso" -quiet -udf $opts -V MYDISC "$SRC" || continue
    check_udf "$tag" "$WORK/$tag.iso" "$SRC" MYDISC
done

# --- with an HFS volume ----------------------------------------------------

# The HFS trees follow the files inside the UDF partition; with more than
# 128 MiB of data the files also move onto HFS's 4096-byte allocation grid,
# and the UDF file entries must follow them there.
begin_case "-udf -hfs"
if build_image udfhfs "$WORK/udfhfs.iso" -quiet -udf -hfs -V MYDISC "$SRC"; then
    check_udf udfhfs "$WORK/udfhfs.iso" "$SRC" MYDISC tail
fi
GRID=$WORK/grid
make_tree "$GRID" <<'TREE'
r|small|3000
r|sub/large|136000001
r|sub/tiny|1
TREE
if build_image grid "$WORK/grid.iso" -quiet -udf -hfs "$GRID"; then
    check_udf grid "$WORK/grid.iso" "$GRID" CDROM tail
    # Every file lies on an even sector, as the grid asks.
    awk -F'|' '$1 == "f" && $3 != "-" && $3 % 2 { print "odd sector: " $0 }' \
        "$WORK/grid.walk" >"$WORK/grid.odd"
    assert_empty_file "-udf -hfs: UDF data on the allocation grid" "$WORK/grid.odd"
fi

# --- relocated directories -------------------------------------------------

begin_case "deep directories with -R"
DEEP=$WORK/deep
mkdir -p "$DEEP/d1/d2/d3/d4/d5/d6/d7/d8/d9"
echo deep >"$DEEP/d1/d2/d3/d4/d5/d6/d7/d8/d9/deep.txt"
echo top >"$DEEP/top.txt"
if build_image deep "$WORK/deep.iso" -quiet -R -udf "$DEEP"; then
    check_udf deep "$WORK/deep.iso" "$DEEP" CDROM
    assert_contains "deep: ISO9660 relocation" "$WORK/deep.isoinfo" "rr_moved"
fi

# --- fixed layout and padding ----------------------------------------------

begin_case "layout and padding"
EMPTY=$WORK/emptydir
mkdir -p "$EMPTY"
if build_image pad "$WORK/pad.iso" -quiet -udf "$EMPTY"; then
    n=$(sector_count "$WORK/pad.iso")
    for s in 18 19 20; do
        read_text "$WORK/pad.iso" $((s * SECTOR + 1)) 5 >"$WORK/vrs"
        assert_eq "recognition sector $s" "$(sed -n "$((s - 17))p" <<<$'BEA01\nNSR02\nTEA01')" "$(cat "$WORK/vrs")"
    done
    # 150 padding sectors after the end anchor, each an anchor pointer.
    for s in $((n - 151)) $((n - 150)) $((n - 1)); do
        assert_eq "anchor tag at sector $s" 2 "$(read_le16 "$WORK/pad.iso" $((s * SECTOR)))"
        assert_eq "anchor location at sector $s" "$s" "$(read_le32 "$WORK/pad.iso" $((s * SECTOR + 12)))"
    done
    udfinfo "$WORK/pad.iso" >"$WORK/pad.info" 2>&1
    assert_contains "empty tree: one directory" "$WORK/pad.info" "numdirs=1"
    assert_contains "empty tree: no file" "$WORK/pad.info" "numfiles=0"
    # The partition ends after the end anchor.
    part_start=$(read_le32 "$WORK/pad.iso" $((34 * SECTOR + 188)))
    part_len=$(read_le32 "$WORK/pad.iso" $((34 * SECTOR + 192)))
    assert_eq "padded partition end" $((n - 150)) $((part_start + part_len))
fi
if build_image nopad "$WORK/nopad.iso" -quiet -udf -no-pad "$EMPTY"; then
    n=$(sector_count "$WORK/nopad.iso")
    assert_eq "-no-pad: last sector is the end anchor" 2 "$(read_le16 "$WORK/nopad.iso" $(((n - 1) * SECTOR)))"
    part_start=$(read_le32 "$WORK/nopad.iso" $((34 * SECTOR + 188)))
    part_len=$(read_le32 "$WORK/nopad.iso" $((34 * SECTOR + 192)))
    assert_eq "-no-pad: the partition ends at the end anchor" $((n - 1)) $((part_start + part_len))
    udfinfo "$WORK/nopad.iso" >"$WORK/nopad.info" 2>"$WORK/nopad.err"
    assert_empty_file "-no-pad: udfinfo complaints" "$WORK/nopad.err"
fi

# --- name limits -----------------------------------------------------------

begin_case "UDF names"
# UDF keeps every character but "/" and NUL, up to its 255-byte identifier,
# whatever Joliet does: no cut to Joliet's 64 characters with -J, none of
# Joliet's replacements, and clashes only between equal UDF names.
LONG=$WORK/long
mkdir -p "$LONG"
name200=$(printf 'n%.0s' {1..200})
wide=$(printf '\xe2\x82\xac%.0s' {1..80})  # 80 euro signs: compression 16
for f in "$name200" 'x:y*z?w\v' "a;b" "$wide" $'caf\xc3\xa9'; do
    printf '%s\n' "$f" >"$LONG/$f"
done
for variant in "udf" "udf -J"; do
    tag=${variant// /}
    # shellcheck disable=SC2086 # the variant is two options
    if build_image "$tag" "$WORK/$tag.iso" -quiet -$variant "$LONG"; then
        udf_walk "$WORK/$tag.iso" >"$WORK/$tag.walk"
        assert_not_contains "-$variant: walk" "$WORK/$tag.walk" "BAD"
        ls "$LONG" | LC_ALL=C sort >"$WORK/$tag.want"
        7zz l -tudf -slt -ba -- "$WORK/$tag.iso" 2>/dev/null | sed -n 's|^Path = ||p' |
            LC_ALL=C sort >"$WORK/$tag.7zz"
        assert_same_text "-$variant: 7-Zip names" "$WORK/$tag.want" "$WORK/$tag.7zz"
        mkdir -p "$WORK/$tag.x"
        7zz x -tudf -y -o"$WORK/$tag.x" -- "$WORK/$tag.iso" >/dev/null 2>&1
        while IFS= read -r f; do
            assert_same_bytes "-$variant: 7-Zip $f" "$LONG/$f" "$WORK/$tag.x/$f"
        done <"$WORK/$tag.want"
        udfinfo "$WORK/$tag.iso" >"$WORK/$tag.info" 2>"$WORK/$tag.info.err"
        assert_eq "-$variant: udfinfo" 0 $?
        assert_contains "-$variant: udfinfo files" "$WORK/$tag.info" "numfiles=5"
    fi
done
# "a;b" and "a_b" are one Joliet name but two UDF names.
printf 'other\n' >"$LONG/a_b"
build_image clash "$WORK/clash.iso" -quiet -udf "$LONG"
7zz l -tudf -slt -ba -- "$WORK/clash.iso" 2>/dev/null | sed -n 's|^Path = ||p' | LC_ALL=C sort >"$WORK/clash.7zz"
assert_same_text "-udf: a;b beside a_b" <(ls "$LONG" | LC_ALL=C sort) "$WORK/clash.7zz"
run_dp clashj -o "$WORK/clashj.iso" -udf -J "$LONG"
assert_contains "-udf -J: the Joliet clash" "$DP_ERR" "have the same Joliet name"
# Two names equal in their first 254 characters, all an identifier holds.
SAME=$WORK/same
mkdir -p "$SAME"
touch "$SAME/$(printf 's%.0s' {1..254})a" "$SAME/$(printf 's%.0s' {1..254})b"
run_dp same -o "$WORK/same.iso" -udf "$SAME"
assert_status "-udf: equal UDF names" 255
assert_contains "-udf: equal UDF names message" "$DP_ERR" "have the same UDF name"
assert_contains "-udf: equal UDF names stop" "$DP_ERR" "UDF names are not unique."

# --- refusals --------------------------------------------------------------

# Files kept from a previous session lie before the new UDF partition.
begin_case "-udf with -M"
run_dp multi -o "$WORK/multi.iso" -udf -M "$WORK/pad.iso" -C "0,$(sector_count "$WORK/pad.iso")" "$EMPTY"
assert_status "-udf -M refused" 255
assert_contains "-udf -M message" "$DP_ERR" "-udf with -M is not supported yet"

# --- one volume information for every descriptor ---------------------------

# Without SOURCE_DATE_EPOCH the volume set identifier carries the processor
# time of the run; it is taken once, so the reserve sequence is the main one
# at other sectors: each descriptor differs only in its tag location and so
# its tag checksum (the CRC covers the body alone). The integrity and file
# set descriptors carry the primary descriptor's recording time.
begin_case "reserve sequence without SOURCE_DATE_EPOCH"
DPDUMP=$(dirname "$DP")/dpdump
SAMEVOL=$WORK/samevol
make_tree "$SAMEVOL" <<'TREE'
r|big.bin|3000000
r|sub/one.txt|100
d|empty
TREE
if [[ ! -x $DPDUMP ]]; then
    fail "dpdump is not built beside $DP"
elif (unset SOURCE_DATE_EPOCH; "$DP" -quiet -udf -V SAMEVOL -o "$WORK/samevol.iso" "$SAMEVOL"); then
    "$DPDUMP" --udf "$WORK/samevol.iso" >"$WORK/samevol.dump" 2>"$WORK/samevol.dump.err"
    assert_eq "dpdump --udf status" 0 $?
    assert_not_contains "dpdump: reserve" "$WORK/samevol.dump.err" "reserve"
    assert_contains "dpdump: reserve sequence" "$WORK/samevol.dump" "reserve sequence at sector"
    python3 - "$WORK/samevol.iso" >"$WORK/samevol.cmp" <<'PY'
import struct, sys

img = open(sys.argv[1], 'rb').read()
B = 2048
anchor = 256 * B
main_len, main_loc, res_len, res_loc = struct.unpack('<IIII', img[anchor + 16:anchor + 32])
if main_len != res_len:
    print(f"BAD lengths {main_len} {res_len}")
for i in range(main_len // B):
    a = img[(main_loc + i) * B:(main_loc + i + 1) * B]
    b = img[(res_loc + i) * B:(res_loc + i + 1) * B]
    for n in range(B):
        if a[n] != b[n] and n != 4 and not 12 <= n < 16:
            print(f"BAD sector {i} of the sequences differs at byte {n}")
            break
    if struct.unpack('<I', b[12:16])[0] != res_loc + i:
        print(f"BAD reserve sector {i}: tag location")
    if b[4] != (sum(b[0:16]) - b[4]) & 0xff:
        print(f"BAD reserve sector {i}: tag checksum")
    if struct.unpack('<H', a[0:2])[0] == 8:
        break
# Recording times: primary descriptor (376), integrity (16), file set (16).
pvd = img[main_loc * B:(main_loc + 1) * B]
lvd = next(img[(main_loc + i) * B:(main_loc + i + 1) * B] for i in range(main_len // B)
           if struct.unpack('<H', img[(main_loc + i) * B:(main_loc + i) * B + 2])[0] == 6)
pd = next(img[(main_loc + i) * B:(main_loc + i + 1) * B] for i in range(main_len // B)
          if struct.unpack('<H', img[(main_loc + i) * B:(main_loc + i) * B + 2])[0] == 5)
integ_loc = struct.unpack('<I', lvd[436:440])[0]
part = struct.unpack('<I', pd[188:192])[0]
fsd_block = struct.unpack('<I', lvd[252:256])[0]
when = pvd[376:388]
for name, sector in (("integrity", integ_loc), ("file set", part + fsd_block)):
    if img[sector * B + 16:sector * B + 28] != when:
        print(f"BAD {name} recording time differs from the primary descriptor's")
print("compared")
PY
    assert_not_contains "main and reserve sequences" "$WORK/samevol.cmp" "BAD"
    assert_contains "main and reserve sequences compared" "$WORK/samevol.cmp" "compared"
    udfinfo "$WORK/samevol.iso" >"$WORK/samevol.info" 2>"$WORK/samevol.info.err"
    assert_eq "udfinfo status" 0 $?
    assert_empty_file "udfinfo complaints" "$WORK/samevol.info.err"
    assert_contains "udfinfo label" "$WORK/samevol.info" "label=SAMEVOL"
else
    fail "discpress -udf without SOURCE_DATE_EPOCH failed"
fi

e2e_finish
