#!/usr/bin/env bash
# Character sets as the readers see them: names converted to another set
# that meet in one Rock Ridge name are renamed, and the UTF-8 set works for
# Rock Ridge, Joliet, ISO9660 at level 4, UDF and HFS. The Linux kernel
# (through kread) reads every image; bsdtar and 7zz read some as well.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have python3 || skip_test "python3 not installed"
have bsdtar || skip_test "bsdtar not installed"
have 7zz || skip_test "7zz not installed"
need_kread
export SOURCE_DATE_EPOCH=1700000000

# names TAG: "name md5" of every entry the kernel read TAG shows, sorted
# (the manifest's name is its ninth field; the names here have no blanks).
names() {
    kread_body "$1" | awk '$9 != "." { print $9, $7 }' | LC_ALL=C sort
}

# expect_names FILE LINE...: writes the lines, sorted, to FILE.
expect_names() {
    local file=$1
    shift
    printf '%s\n' "$@" | LC_ALL=C sort >"$file"
}

md5() {
    printf '%s' "$1" | md5sum | cut -d' ' -f1
}

# --- names that meet in the output set --------------------------------------

begin_case "converted Rock Ridge names that meet"
# KOI8-R 0xF6 and 0xF7 are letters that Latin-1 lacks: each becomes "_".
KO=$WORK/koi8
mkdir -p "$KO/$(printf '\xf6\xf6')"
printf a >"$KO/$(printf '\xf6')"
printf b >"$KO/$(printf '\xf7')"
printf c >"$KO/$(printf '\xf6').txt"
printf d >"$KO/$(printf '\xf7').txt"
printf e >"$KO/_000.txt"
printf f >"$KO/$(printf '\xf7\xf7')"
printf g >"$KO/$(printf '\xf6\xf6')/in"
if build_image koi8 "$WORK/koi8.iso" -R -J -input-charset koi8-r -output-charset iso8859-1 "$KO"; then
    kread_start koi8-rr "$WORK/koi8.iso" --fs iso9660
    kread_start koi8-joliet "$WORK/koi8.iso" --fs iso9660 --mount-opts norock,iocharset=utf8
    # One of each pair is renamed, with the message of any such rename.
    for pair in '_000 \xf6|\xf7' '_001.txt \xf6.txt|\xf7.txt' '__000 \xf6\xf6|\xf7\xf7'; do
        new=${pair%% *}
        a=$(printf "${pair#* }" | cut -d'|' -f1)
        b=$(printf "${pair#* }" | cut -d'|' -f2)
        if grep -qaF "Using $new for  /$a ($b)" "$DP_ERR" ||
            grep -qaF "Using $new for  /$b ($a)" "$DP_ERR"; then
            pass_check
        else
            fail "no \"Using $new for ...\" message: $(head -c 600 "$DP_ERR")"
        fi
    done
    # bsdtar reads the Rock Ridge names: each once.
    bsdtar -tf "$WORK/koi8.iso" | sed 's|/$||' | grep -vx '\.' | LC_ALL=C sort >"$WORK/koi8.bsdtar"
    if grep -q '^__000/in$' "$WORK/koi8.bsdtar"; then dir=__000; else dir=__; fi
    expect_names "$WORK/koi8.bsdtar.want" _ _000 _.txt _000.txt _001.txt __ __000 "$dir/in"
    assert_same_text "koi8: bsdtar Rock Ridge names" "$WORK/koi8.bsdtar.want" "$WORK/koi8.bsdtar"
fi
kread_wait
if names koi8-rr >"$WORK/koi8-rr.names"; then
    # Every file can be reached: each content once, under a name of its own.
    awk '{ print $1 }' "$WORK/koi8-rr.names" | LC_ALL=C sort -u | wc -l >"$WORK/koi8-rr.count"
    assert_eq "koi8: kernel shows eight names" 8 "$(cat "$WORK/koi8-rr.count")"
    awk '$2 != "-" { print $2 }' "$WORK/koi8-rr.names" | LC_ALL=C sort >"$WORK/koi8-rr.sums"
    for c in a b c d e f g; do md5 "$c"; done | LC_ALL=C sort >"$WORK/koi8-rr.sums.want"
    assert_same_text "koi8: kernel reads every file's bytes" "$WORK/koi8-rr.sums.want" "$WORK/koi8-rr.sums"
    assert_contains "koi8: the kept .txt name" "$WORK/koi8-rr.names" "_000.txt $(md5 e)"
fi
# Joliet holds the letters themselves: nothing there met.
if names koi8-joliet >"$WORK/koi8-joliet.names"; then
    expect_names "$WORK/koi8-joliet.want" "Ж $(md5 a)" "В $(md5 b)" "Ж.txt $(md5 c)" \
        "В.txt $(md5 d)" "_000.txt $(md5 e)" "ВВ $(md5 f)" "ЖЖ -" "ЖЖ/in $(md5 g)"
    assert_same_text "koi8: kernel Joliet names" "$WORK/koi8-joliet.want" "$WORK/koi8-joliet.names"
fi

# --- the UTF-8 set ------------------------------------------------------------

begin_case "UTF-8 names"
U8=$WORK/utf8
mkdir -p "$U8"
printf 1 >"$U8/café"
printf 2 >"$U8/€uro"
printf 3 >"$U8/bad$(printf '\xff')"
printf 4 >"$U8/smile😀"
printf 5 >"$U8/plain"
# The three spellings name one set: the images are the same but for the
# command line in the version block.
for name in utf-8 utf8 UTF-8; do
    build_image "u8-$name" "$WORK/u8-$name.iso" -R -J -input-charset "$name" "$U8"
    dpdump_text "$WORK/u8-$name.iso" --iso --joliet | grep -v 'version block' >"$WORK/u8-$name.dump"
done
assert_same_text "utf8 is utf-8" "$WORK/u8-utf-8.dump" "$WORK/u8-utf8.dump"
assert_same_text "UTF-8 is utf-8" "$WORK/u8-utf-8.dump" "$WORK/u8-UTF-8.dump"
kread_start u8-rr "$WORK/u8-utf-8.iso" --fs iso9660
kread_start u8-joliet "$WORK/u8-utf-8.iso" --fs iso9660 --mount-opts norock,iocharset=utf8
# Joliet with 7zz: whole characters, "_" for the byte that is no UTF-8 and
# for the character past 16 bits.
assert_eq "utf8: 7zz Joliet names" "$(printf '%s\n' "f|/bad_" "f|/café" "f|/plain" "f|/smile_" "f|/€uro" | LC_ALL=C sort)" \
    "$(list_7zz "$WORK/u8-utf-8.iso")"

# Rock Ridge names from UTF-8 to Latin-1 and back; ISO9660 names at level 4.
build_image u8-latin1 "$WORK/u8-latin1.iso" -R -input-charset utf-8 -output-charset iso8859-1 "$U8" &&
    kread_start u8-latin1 "$WORK/u8-latin1.iso" --fs iso9660
L1=$WORK/latin1
mkdir -p "$L1"
printf 6 >"$L1/caf$(printf '\xe9')"
printf 7 >"$L1/ok"
build_image latin1-u8 "$WORK/latin1-u8.iso" -R -input-charset iso8859-1 -output-charset UTF8 "$L1" &&
    kread_start latin1-u8 "$WORK/latin1-u8.iso" --fs iso9660
if build_image u8-level4 "$WORK/u8-level4.iso" -iso-level 4 -input-charset utf-8 -output-charset iso8859-1 "$U8"; then
    assert_eq "utf8: ISO9660 names at level 4" "$(printf '%s\n' bad_ 'caf\351' plain smile_ _uro | LC_ALL=C sort)" \
        "$(bsdtar -tf "$WORK/u8-level4.iso" --options 'iso9660:!rockridge,iso9660:!joliet' | grep -vx '\.' | LC_ALL=C sort)"
fi

# UDF and HFS.
build_image u8-udf "$WORK/u8-udf.iso" -udf -input-charset utf-8 "$U8" &&
    kread_start u8-udf "$WORK/u8-udf.iso" --fs udf
HF=$WORK/hfs
mkdir -p "$HF"
printf 8 >"$HF/café"
printf 9 >"$HF/€uro"
printf 0 >"$HF/smile😀"
build_image u8-hfs "$WORK/u8-hfs.iso" -hfs -input-hfs-charset utf-8 "$HF" &&
    kread_start u8-hfs "$WORK/u8-hfs.iso" --fs hfs --mount-opts codepage=macroman,iocharset=utf8
kread_wait

U8_SUMS=("$(md5 1)" "$(md5 2)" "$(md5 3)" "$(md5 4)" "$(md5 5)")
if names u8-rr >"$WORK/u8-rr.names"; then
    expect_names "$WORK/u8-rr.want" "café ${U8_SUMS[0]}" "€uro ${U8_SUMS[1]}" \
        "bad$(printf '\xff') ${U8_SUMS[2]}" "smile😀 ${U8_SUMS[3]}" "plain ${U8_SUMS[4]}"
    assert_same_text "utf8: kernel Rock Ridge names unchanged" "$WORK/u8-rr.want" "$WORK/u8-rr.names"
fi
if names u8-joliet >"$WORK/u8-joliet.names"; then
    expect_names "$WORK/u8-joliet.want" "café ${U8_SUMS[0]}" "€uro ${U8_SUMS[1]}" \
        "bad_ ${U8_SUMS[2]}" "smile_ ${U8_SUMS[3]}" "plain ${U8_SUMS[4]}"
    assert_same_text "utf8: kernel Joliet names" "$WORK/u8-joliet.want" "$WORK/u8-joliet.names"
fi
if names u8-latin1 >"$WORK/u8-latin1.names"; then
    expect_names "$WORK/u8-latin1.want" "caf$(printf '\xe9') ${U8_SUMS[0]}" "_uro ${U8_SUMS[1]}" \
        "bad_ ${U8_SUMS[2]}" "smile_ ${U8_SUMS[3]}" "plain ${U8_SUMS[4]}"
    assert_same_text "utf8: kernel Rock Ridge names in Latin-1" "$WORK/u8-latin1.want" "$WORK/u8-latin1.names"
fi
if names latin1-u8 >"$WORK/latin1-u8.names"; then
    expect_names "$WORK/latin1-u8.want" "café $(md5 6)" "ok $(md5 7)"
    assert_same_text "utf8: kernel Rock Ridge names from Latin-1" "$WORK/latin1-u8.want" "$WORK/latin1-u8.names"
fi
if names u8-udf >"$WORK/u8-udf.names"; then
    assert_same_text "utf8: kernel UDF names" "$WORK/u8-joliet.want" "$WORK/u8-udf.names"
fi
if names u8-hfs | grep -v '^Desktop ' >"$WORK/u8-hfs.names"; then
    # Mac OS Roman has the euro sign (0xDB), not the emoji.
    expect_names "$WORK/u8-hfs.want" "café $(md5 8)" "€uro $(md5 9)" "smile_ $(md5 0)"
    assert_same_text "utf8: kernel HFS names in Mac OS Roman" "$WORK/u8-hfs.want" "$WORK/u8-hfs.names"
fi

begin_case "the list of known sets"
run_dp unknown -o "$WORK/unknown.iso" -input-charset no-such-set "$U8"
assert_status "unknown set" 1
assert_eq "unknown set: the list shows utf-8" "utf-8" "$(grep -ax 'utf-8' "$DP_ERR")"
run_dp hfs-out -o "$WORK/hfs-out.iso" -hfs -output-hfs-charset utf-8 "$HF"
assert_status "utf-8 as the HFS output set" 1
assert_contains "utf-8 as the HFS output set: message" "$DP_ERR" "Unknown HFS charset"

e2e_finish
