#!/usr/bin/env bash
# Plain ISO9660 images of one tree at each conformance level: every name is
# the expected ISO9660 identifier, every file's bytes are in the image at its
# extent (zero-padded to the sector end), hard links share one extent, the
# path tables list every directory, and independent readers list and extract
# the same tree.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

# kind | source path | size (r) or link target (h) | identifier at level 1 |
# with long names (-l, -iso-level 2 and 3) | at -iso-level 4
TREE='
r|empty.dat|0|EMPTY.DAT;1|EMPTY.DAT;1|empty.dat
r|one.bin|1|ONE.BIN;1|ONE.BIN;1|one.bin
r|sector.bin|2048|SECTOR.BIN;1|SECTOR.BIN;1|sector.bin
r|chunk.bin|32768|CHUNK.BIN;1|CHUNK.BIN;1|chunk.bin
r|chunk_plus.bin|32769|CHUNK_PL.BIN;1|CHUNK_PLUS.BIN;1|chunk_plus.bin
r|hello world.txt|100|HELLO_WO.TXT;1|HELLO_WORLD.TXT;1|hello world.txt
r|many.dots.in.name.txt|10|MANY_DOT.TXT;1|MANY_DOTS_IN_NAME.TXT;1|many.dots.in.name.txt
r|a_very_long_name_indeed_that_goes_on.txt|5|A_VERY_L.TXT;1|A_VERY_LONG_NAME_INDEED_THA.TXT;1|a_very_long_name_indeed_that_goes_on.txt
r|readme|7|README.;1|README.;1|readme
r|archive.tar.gz|300|ARCHIVE.TGZ;1|ARCHIVE.TGZ;1|archive.tar.gz
r|.profile|20|_PROFILE.;1|_PROFILE.;1|.profile
r|link_a.bin|4000|LINK_A.BIN;1|LINK_A.BIN;1|link_a.bin
h|link_b.bin|link_a.bin|LINK_B.BIN;1|LINK_B.BIN;1|link_b.bin
d|sub|-|SUB|SUB|sub
r|sub/My File-2.text|3000|MY_FILE_.TEX;1|MY_FILE_2.TEXT;1|My File-2.text
d|sub/deeper|-|DEEPER|DEEPER|deeper
r|sub/deeper/leaf.txt|2047|LEAF.TXT;1|LEAF.TXT;1|leaf.txt
d|sub/deeper/empty_dir|-|EMPTY_DI|EMPTY_DIR|empty_dir
d|src.old|-|SRC.OLD|SRC.OLD|src.old
r|src.old/x|1|X.;1|X.;1|x
d|a directory with a long name|-|A_DIRECT|A_DIRECTORY_WITH_A_LONG_NAME|a directory with a long name
r|a directory with a long name/notes|4096|NOTES.;1|NOTES.;1|notes
'

# tag | name column of TREE (4, 5 or 6) | options
MODES='
level1|4|
long|5|-l
level2|5|-iso-level 2
level3|5|-iso-level 3
level4|6|-iso-level 4
'

SRC=$WORK/src
make_tree "$SRC" <<<"$TREE"

# expected_paths COLUMN: "kind|/ISO/PATH|source path" for every entry.
expected_paths() {
    local column=$1 kind path n4 n5 n6 name parent
    declare -A iso_dir=([.]="")
    while IFS='|' read -r kind path _ n4 n5 n6; do
        [[ -z $kind ]] && continue
        case $column in 4) name=$n4 ;; 5) name=$n5 ;; *) name=$n6 ;; esac
        parent=$(dirname "$path")
        [[ $kind == [rh] ]] && kind=f
        echo "$kind|${iso_dir[$parent]}/$name|$path"
        [[ $kind == d ]] && iso_dir[$path]="${iso_dir[$parent]}/$name"
    done <<<"$TREE"
}

# walk_record WALK PATH FIELD: a field (3 extent, 4 size) of PATH's record.
walk_record() {
    awk -F'|' -v p="$2" -v f="$3" '$2 == p { print $f; exit }' "$1"
}

# check_file_data IMAGE WALK EXPECTED: each file's recorded size, its bytes
# at its extent and the zero bytes after them up to the sector end.
check_file_data() {
    local image=$1 walk=$2 expected=$3 kind path src extent size want pad
    while IFS='|' read -r kind path src; do
        [[ $kind == f ]] || continue
        extent=$(walk_record "$walk" "$path" 3)
        size=$(walk_record "$walk" "$path" 4)
        [[ -n $extent ]] || continue  # a missing name is reported by the listing check
        want=$(stat -c %s "$SRC/$src")
        assert_eq "size recorded for $path" "$want" "$size" || continue
        ((size == 0)) && continue
        extract_bytes "$image" $((extent * SECTOR)) "$size" "$WORK/data"
        assert_same_bytes "bytes of $path at sector $extent" "$SRC/$src" "$WORK/data"
        pad=$(((SECTOR - size % SECTOR) % SECTOR))
        if ((pad > 0)) && ! is_zero "$image" $((extent * SECTOR + size)) "$pad"; then
            fail "$path: the $pad bytes after its data in its last sector are not zero"
        fi
    done <"$expected"
}

# check_path_tables IMAGE WALK: both tables name every directory (full path
# resolved through parent numbers) at the extent its directory record gives.
check_path_tables() {
    local image=$1 walk=$2 num parent extent name
    local -a paths=()
    iso_path_table "$image" L >"$WORK/pt_l"
    iso_path_table "$image" M >"$WORK/pt_m"
    assert_same_text "M path table equals the L path table" "$WORK/pt_l" "$WORK/pt_m"
    {
        while IFS='|' read -r num parent extent name; do
            if [[ $num == BAD* ]]; then echo "$num"; continue; fi
            if ((num == 1)); then
                paths[1]=""
                echo "/|$extent"
            elif ((parent < 1 || parent >= num)); then
                echo "BAD record $num ($name): parent $parent"
            else
                paths[num]="${paths[parent]}/$name"
                echo "${paths[num]}|$extent"
            fi
        done <"$WORK/pt_l"
    } | LC_ALL=C sort >"$WORK/pt_dirs"
    {
        echo "/|$(read_both32 "$image" $((16 * SECTOR + 158)))"
        grep '^d|' "$walk" | cut -d'|' -f2,3
    } | LC_ALL=C sort >"$WORK/walk_dirs"
    assert_same_text "directories of the L path table" "$WORK/walk_dirs" "$WORK/pt_dirs"
}

# check_reader NAME IMAGE EXPECTED: the reader lists exactly the expected
# tree (names as it shows them) and extracts every file's bytes.
check_reader() {
    local reader=$1 image=$2 expected=$3 norm=normalise_names kind path src shown out
    [[ $reader == isoinfo ]] && norm=normalise_names_lower
    cut -d'|' -f1,2 "$expected" | $norm | LC_ALL=C sort >"$WORK/want_$reader"
    "list_$reader" "$image" >"$WORK/got_$reader"
    assert_same_text "$reader listing" "$WORK/want_$reader" "$WORK/got_$reader"
    out=$WORK/x_$reader
    rm -rf "$out"
    case $reader in
        7zz) extract_7zz "$image" "$out" || fail "7zz x failed" ;;
        bsdtar) extract_bsdtar "$image" "$out" || fail "bsdtar -xf failed" ;;
        isoinfo) mkdir -p "$out" ;;
    esac
    while IFS='|' read -r kind path src; do
        [[ $kind == f ]] || continue
        shown=$(printf '%s\n' "$path" | normalise_names)
        # A name the reader does not show is already reported by the listing.
        grep -qxF -- "f|$(printf '%s\n' "$path" | $norm)" "$WORK/got_$reader" || continue
        if [[ $reader == isoinfo ]]; then
            rm -f "$out/file"
            iso-read -i "$image" -e "$path" -o "$out/file" >/dev/null 2>&1 \
                || { fail "iso-read -e $path failed"; continue; }
            assert_same_bytes "iso-read $path" "$SRC/$src" "$out/file"
        else
            assert_same_bytes "$reader extraction of $shown" "$SRC/$src" "$out$shown"
        fi
    done <"$expected"
}

check_mode() {
    local tag=$1 column=$2 opts=$3 image=$WORK/$1.iso
    local -a options
    read -r -a options <<<"$opts"
    begin_case "$tag${opts:+ ($opts)}"
    expected_paths "$column" >"$WORK/expected"
    build_image "$tag" "$image" -quiet "${options[@]}" "$SRC" || return
    iso_walk "$image" >"$WORK/walk"
    if grep '^BAD' "$WORK/walk"; then fail "directory records are damaged"; fi
    cut -d'|' -f1,2 "$WORK/expected" | LC_ALL=C sort >"$WORK/want_names"
    grep -v '^BAD' "$WORK/walk" | cut -d'|' -f1,2 | LC_ALL=C sort >"$WORK/got_names"
    assert_same_text "identifiers of every record" "$WORK/want_names" "$WORK/got_names"
    check_file_data "$image" "$WORK/walk" "$WORK/expected"

    local link_a link_b path extent size
    link_a=$(awk -F'|' '$3 == "link_a.bin" { print $2 }' "$WORK/expected")
    link_b=$(awk -F'|' '$3 == "link_b.bin" { print $2 }' "$WORK/expected")
    assert_eq "hard links $link_a and $link_b share one extent" \
        "$(walk_record "$WORK/walk" "$link_a" 3)" "$(walk_record "$WORK/walk" "$link_b" 3)"
    while IFS='|' read -r _ path extent size; do
        ((size % SECTOR == 0)) || fail "directory $path has size $size, not whole sectors"
    done < <(grep '^d|' "$WORK/walk")

    check_path_tables "$image" "$WORK/walk"
    local reader
    for reader in 7zz bsdtar isoinfo; do
        case $reader in
            isoinfo) if ! have iso-info || ! have iso-read; then echo "SKIP: iso-info not installed"; continue; fi ;;
            *) have "$reader" || { echo "SKIP: $reader not installed"; continue; } ;;
        esac
        check_reader "$reader" "$image" "$WORK/expected"
    done
}

while IFS='|' read -r tag column opts; do
    [[ -z $tag ]] && continue
    check_mode "$tag" "$column" "$opts"
done <<<"$MODES"

e2e_finish
