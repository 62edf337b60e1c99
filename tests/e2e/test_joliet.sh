# Joliet: images with -J (with and without -R) read back through the Joliet
# tree by 7-Zip, bsdtar and libcdio with Rock Ridge switched off; names and
# contents compared with the source. Also the name limits, -hide-joliet, the
# supplementary descriptor's escape sequence, and the character sets at work
# in Rock Ridge and Joliet names.
# shellcheck shell=bash
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have 7zz || skip_test "7zz is not installed"
have bsdtar || skip_test "bsdtar is not installed"
have iso-info || skip_test "iso-info is not installed"
export LC_ALL=C.UTF-8

# --- helpers ---------------------------------------------------------------

# The Joliet tree as bsdtar shows it.
list_bsdtar_joliet() {
    bsdtar -tvf "$1" --options 'iso9660:!rockridge' 2>&1 | awk '
        { kind = (substr($1, 1, 1) == "d") ? "d" : "f"
          p = $0; for (i = 0; i < 8; i++) sub(/^[^ ]+ +/, "", p)
          sub(/^\.\//, "", p); sub(/\/$/, "", p)
          if (p != "." && p != "") print kind "|/" p }' | LC_ALL=C sort
}

# The Joliet tree as libcdio shows it, without Rock Ridge.
list_isoinfo_joliet() {
    iso-info --no-header --no-rock-ridge -l "$1" 2>&1 | awk '
        /^\/.*:$/ { dir = substr($0, 1, length($0) - 1); next }
        /\[LSN/ { kind = ($1 == "d") ? "d" : "f"
                  name = $0; sub(/^.*[0-9][0-9]:[0-9][0-9]:[0-9][0-9]  /, "", name)
                  if (name != "." && name != "..") print kind "|" dir name }' | LC_ALL=C sort
}

# The source tree as Joliet should show it: the characters Joliet forbids
# in names (here ":" and "*") become "_".
expected_listing() {
    (cd "$1" && find . -mindepth 1 \( -type d -printf 'd|/%P\n' \) -o \( -type f -printf 'f|/%P\n' \)) |
        sed 's/[:*]/_/g' | LC_ALL=C sort
}

# check_contents WHAT SOURCE EXTRACTED: every source file is at its Joliet
# path in the extraction with the same bytes.
check_contents() {
    local what=$1 src=$2 out=$3 rel
    while IFS= read -r rel; do
        assert_same_bytes "$what: $rel" "$src/$rel" "$out/${rel//[:*]/_}"
    done < <(cd "$src" && find . -type f -printf '%P\n')
}

# check_readers TAG IMAGE SOURCE [7zz-only]: listings and contents through
# the readers.
check_readers() {
    local tag=$1 image=$2 src=$3 only=${4:-}
    expected_listing "$src" >"$WORK/$tag.want"
    list_7zz "$image" >"$WORK/$tag.7zz"
    assert_same_text "$tag: 7-Zip listing" "$WORK/$tag.want" "$WORK/$tag.7zz"
    extract_7zz "$image" "$WORK/$tag.x7"
    check_contents "$tag: 7-Zip contents" "$src" "$WORK/$tag.x7"
    [[ $only == 7zz-only ]] && return
    list_bsdtar_joliet "$image" >"$WORK/$tag.bsdtar"
    assert_same_text "$tag: bsdtar Joliet listing" "$WORK/$tag.want" "$WORK/$tag.bsdtar"
    mkdir -p "$WORK/$tag.xb"
    bsdtar -xf "$image" --options 'iso9660:!rockridge' -C "$WORK/$tag.xb" 2>/dev/null
    check_contents "$tag: bsdtar contents" "$src" "$WORK/$tag.xb"
}

# --- the source tree -------------------------------------------------------

SRC=$WORK/src
mkdir -p "$SRC/sub/deeper"
echo plain >"$SRC/plain.txt"
echo latin >"$SRC/café.txt"
echo "über alles" >"$SRC/Ünïcödé Ñame.txt"
echo cjk >"$SRC/日本語のファイル.txt"
echo forbidden >"$SRC/a:b*c"
random_file "$SRC/sub/data.bin" 5000
echo deeper >"$SRC/sub/deeper/file.txt"
mkdir -p "$SRC/目录"
echo inside >"$SRC/目录/内容.txt"

# --- Joliet without Rock Ridge --------------------------------------------

begin_case "joliet without rock ridge"
IMG=$WORK/plain.iso
if build_image plain "$IMG" -J "$SRC"; then
    assert_contains "plain: Rock Ridge advice" "$DP_ERR" "without (standard) Rock Ridge extensions"
    check_readers plain "$IMG" "$SRC"
    # libcdio: the ASCII and Latin-1 names of the Joliet tree.
    list_isoinfo_joliet "$IMG" >"$WORK/plain.isoinfo"
    for want in "f|/a_b_c" "f|/café.txt" "f|/sub/deeper/file.txt" "d|/sub/deeper" "f|/sub/data.bin"; do
        assert_contains "plain: iso-info lists $want" "$WORK/plain.isoinfo" "$want"
    done
    assert_eq "plain: iso-info Joliet level" "Joliet Level: 3" \
        "$(iso-info --no-rock-ridge "$IMG" 2>&1 | grep -o 'Joliet Level: [0-9]')"
fi

# --- the supplementary descriptor -------------------------------------------

begin_case "supplementary descriptor"
for level in 1 2 3; do
    case $level in 1) esc=%/@ ;; 2) esc=%/C ;; 3) esc=%/E ;; esac
    IMG=$WORK/ucs$level.iso
    if build_image "ucs$level" "$IMG" -J -ucs-level "$level" -V "Disc" "$SRC/sub"; then
        # dpdump checks the standard identifier of every descriptor.
        assert_eq "ucs $level: a supplementary descriptor, then the terminator" "16:1 17:2 18:255" \
            "$(iso_descriptors "$IMG" | tr '\n' ' ' | sed 's/ $//')"
        dpdump_text "$IMG" --joliet >"$WORK/ucs$level.dump"
        assert_contains "ucs $level: Joliet at sector 17" "$WORK/ucs$level.dump" \
            "joliet: supplementary descriptor at sector 17 version 1"
        # The escape sequence alone in its field, the name in UCS-2.
        assert_contains "ucs $level: escape sequence" "$WORK/ucs$level.dump" "  escape sequences \"$esc\""
        assert_contains "ucs $level: volume identifier in UCS-2" "$WORK/ucs$level.dump" "  volume_id \"Disc\""
    fi
done

# --- Joliet with Rock Ridge and a deep tree -----------------------------------

begin_case "joliet with rock ridge and relocated directories"
DEEP=$WORK/deep
mkdir -p "$DEEP/l1/l2/l3/l4/l5/l6/l7/l8/l9"
echo bottom >"$DEEP/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt"
echo middle >"$DEEP/l1/l2/l3/l4/l5/l6/l7/middle.txt"
cp -r "$SRC/." "$DEEP/"
IMG=$WORK/rr.iso
if build_image rr "$IMG" -J -R "$DEEP"; then
    # Relocated directories are placed with relocation_dir, ahead of the
    # directories they are shown in; bsdtar reads directories in increasing
    # sector order only and skips them, so 7-Zip and libcdio check this tree.
    check_readers rr "$IMG" "$DEEP" 7zz-only
    list_isoinfo_joliet "$IMG" >"$WORK/rr.isoinfo"
    assert_contains "rr: iso-info shows the deep file in place" "$WORK/rr.isoinfo" \
        "f|/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt"
    assert_not_contains "rr: no rr_moved in Joliet" "$WORK/rr.isoinfo" "rr_moved"
    # The ISO9660 tree does relocate.
    list_bsdtar "$IMG" | normalise_names >"$WORK/rr.iso9660"
    assert_contains "rr: the ISO9660 tree has rr_moved" "$WORK/rr.iso9660" "d|/RR_MOVED"
    # Rock Ridge still reads the whole tree with its own names.
    bsdtar -tf "$IMG" 2>&1 >"$WORK/rr.rock"
    assert_contains "rr: Rock Ridge names" "$WORK/rr.rock" "l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt"
    assert_contains "rr: Rock Ridge keeps ':'" "$WORK/rr.rock" "a:b*c"
fi

# --- name limits ----------------------------------------------------------

begin_case "name limits"
LONG=$WORK/long
mkdir -p "$LONG"
stem=$(printf 'n%.0s' {1..64})
echo one >"$LONG/${stem}-one"
echo two >"$LONG/${stem}-two"
run_dp clash -o "$WORK/clash.iso" -J "$LONG"
assert_status "clash: refused" 255
assert_contains "clash: names reported" "$DP_ERR" "have the same Joliet name"
assert_contains "clash: fatal message" "$DP_ERR" "Joliet tree sort failed."
IMG=$WORK/long.iso
if build_image long "$IMG" -J -joliet-long "$LONG"; then
    check_readers long "$IMG" "$LONG"
fi
CUT=$WORK/cut
mkdir -p "$CUT"
name80=$(printf 'c%.0s' {1..80})
echo cut >"$CUT/$name80"
IMG=$WORK/cut.iso
if build_image cut "$IMG" -J "$CUT"; then
    assert_eq "cut: Joliet name cut to 64 characters" "f|/${name80:0:64}" "$(list_7zz "$IMG")"
fi

# --- hidden from Joliet ------------------------------------------------------

begin_case "hide-joliet"
IMG=$WORK/hide.iso
if build_image hide "$IMG" -J -hide-joliet plain.txt -hide-joliet "$SRC/sub/deeper" "$SRC"; then
    list_7zz "$IMG" >"$WORK/hide.7zz"
    assert_not_contains "hide: file gone from Joliet" "$WORK/hide.7zz" "/plain.txt"
    assert_not_contains "hide: directory gone from Joliet" "$WORK/hide.7zz" "/sub/deeper"
    assert_contains "hide: sibling kept" "$WORK/hide.7zz" "f|/sub/data.bin"
    list_bsdtar "$IMG" | normalise_names >"$WORK/hide.iso9660"
    assert_contains "hide: file kept in ISO9660" "$WORK/hide.iso9660" "f|/PLAIN.TXT"
    assert_contains "hide: directory kept in ISO9660" "$WORK/hide.iso9660" "f|/SUB/DEEPER/FILE.TXT"
fi

# Hidden from ISO9660 only: the Joliet tree still holds the entries.
IMG=$WORK/hide-iso.iso
if build_image hide-iso "$IMG" -J -hide plain.txt -hide "$SRC/sub" "$SRC"; then
    check_readers hide-iso "$IMG" "$SRC" 7zz-only
    list_bsdtar "$IMG" | normalise_names >"$WORK/hide-iso.iso9660"
    assert_not_contains "hide-iso: file gone from ISO9660" "$WORK/hide-iso.iso9660" "PLAIN"
    assert_not_contains "hide-iso: directory gone from ISO9660" "$WORK/hide-iso.iso9660" "SUB"
fi

# --- character sets ---------------------------------------------------------

begin_case "character sets"
CS=$WORK/cs
mkdir -p "$CS"
echo dos >"$CS/$(printf 'gr\x81n')"
IMG=$WORK/cs.iso
if build_image cs "$IMG" -J -R -input-charset cp437 -output-charset iso8859-1 "$CS"; then
    # Rock Ridge: the cp437 byte 0x81 is written as the Latin-1 byte 0xFC.
    # (bsdtar shows a byte that is not valid UTF-8 as an octal escape.)
    assert_eq "cs: Rock Ridge name bytes" 'gr\374n' "$(bsdtar -tf "$IMG" | grep '^gr')"
    # Joliet: the same character, U+00FC.
    assert_eq "cs: Joliet name" "f|/grün" "$(list_7zz "$IMG")"
fi
IMG=$WORK/cs-same.iso
if build_image cs-same "$IMG" -R -input-charset cp437 "$CS"; then
    assert_eq "cs-same: Rock Ridge name unchanged" 'gr\201n' "$(bsdtar -tf "$IMG" | grep '^gr')"
fi
# ISO9660 names at -iso-level 4 go from the input to the output set too.
IMG=$WORK/cs-level4.iso
if build_image cs-level4 "$IMG" -iso-level 4 -input-charset cp437 -output-charset iso8859-1 "$CS"; then
    assert_eq "cs-level4: ISO9660 name bytes" 'gr\374n' \
        "$(bsdtar -tf "$IMG" --options 'iso9660:!rockridge,iso9660:!joliet' | grep '^gr')"
fi

e2e_finish
