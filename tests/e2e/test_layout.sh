#!/usr/bin/env bash
# Exact layout of the smallest images: sector by sector, and the fields of
# the primary volume descriptor, the terminator, the version block, both path
# tables and the root directory at their offsets. -print-size must report
# the same sector count without writing anything.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

# tag | options | tree | sectors | descriptor types from sector 16 (V is the
# version block) | L table | M table | root extent | file extent | volume id | system id
CASES='
empty||empty|174|1 255 V|19|21|23|-|CDROM|LINUX
no_pad|-no-pad|empty|24|1 255 V|19|21|23|-|CDROM|LINUX
one_file||one_file|175|1 255 V|19|21|23|24|CDROM|LINUX
level4|-iso-level 4|empty|175|1 2 255 V|20|22|24|-|CDROM|LINUX
ids|-V MY_DISC_LABEL_OF_32_CHARACTERS_L -sysid OTHER|empty|174|1 255 V|19|21|23|-|MY_DISC_LABEL_OF_32_CHARACTERS_L|OTHER
'

mkdir -p "$WORK/empty" "$WORK/one_file"
random_file "$WORK/one_file/f" 1

be32_hex() { printf '%02x%02x%02x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
both32_hex() { echo "$(le32_hex "$1")$(be32_hex "$1")"; }
blanks() { printf '%*s' "$1" ''; }
padded() { printf '%-*s' "$2" "$1"; }

# check_pvd IMAGE SECTORS L M ROOT VOLID SYSID
check_pvd() {
    local image=$1 sectors=$2 ltab=$3 mtab=$4 root=$5 volid=$6 sysid=$7 p=$((16 * SECTOR))
    assert_eq "PVD type, identifier, version" "0143443030310100" "$(read_hex "$image" "$p" 8)"
    assert_eq "system id at 8" "$(padded "$sysid" 32)" "$(read_text "$image" $((p + 8)) 32)"
    assert_eq "volume id at 40" "$(padded "$volid" 32)" "$(read_text "$image" $((p + 40)) 32)"
    is_zero "$image" $((p + 72)) 8 || fail "PVD bytes 72-79 are not zero"
    assert_eq "volume space size at 80" "$(both32_hex "$sectors")" "$(read_hex "$image" $((p + 80)) 8)"
    is_zero "$image" $((p + 88)) 32 || fail "PVD bytes 88-119 are not zero"
    assert_eq "volume set size at 120" "01000001" "$(read_hex "$image" $((p + 120)) 4)"
    assert_eq "volume sequence number at 124" "01000001" "$(read_hex "$image" $((p + 124)) 4)"
    assert_eq "logical block size at 128" "00080800" "$(read_hex "$image" $((p + 128)) 4)"
    assert_eq "path table size at 132" "$(both32_hex 10)" "$(read_hex "$image" $((p + 132)) 8)"
    assert_eq "type L path table at 140" "$(le32_hex "$ltab")" "$(read_hex "$image" $((p + 140)) 4)"
    assert_eq "optional type L path table at 144" "00000000" "$(read_hex "$image" $((p + 144)) 4)"
    assert_eq "type M path table at 148" "$(be32_hex "$mtab")" "$(read_hex "$image" $((p + 148)) 4)"
    assert_eq "optional type M path table at 152" "00000000" "$(read_hex "$image" $((p + 152)) 4)"
    assert_eq "root record length and extended attribute length" "2200" "$(read_hex "$image" $((p + 156)) 2)"
    assert_eq "root extent" "$(both32_hex "$root")" "$(read_hex "$image" $((p + 158)) 8)"
    assert_eq "root data length" "$(both32_hex 2048)" "$(read_hex "$image" $((p + 166)) 8)"
    assert_eq "root flags, unit, gap, sequence, identifier" "0200000100000101""00" "$(read_hex "$image" $((p + 181)) 9)"
    assert_eq "volume set, publisher and preparer ids at 190 are blanks" "$(blanks 384)" "$(read_text "$image" $((p + 190)) 384)"
    local appid
    appid=$(read_text "$image" $((p + 574)) 128)
    [[ ${#appid} == 128 && $appid =~ ^[^\ a-z][^a-z]*$ ]] || fail "application id at 574 is not an upper-case text padded to 128: '$appid'"
    assert_eq "copyright, abstract and bibliographic ids at 702 are blanks" "$(blanks 111)" "$(read_text "$image" $((p + 702)) 111)"
    local date field
    for field in 813 830 864; do
        date=$(read_text "$image" $((p + field)) 16)
        [[ $date =~ ^[0-9]{16}$ ]] || fail "date at $field is '$date', not 16 digits"
    done
    assert_eq "modification date equals creation date" "$(read_hex "$image" $((p + 813)) 17)" "$(read_hex "$image" $((p + 830)) 17)"
    assert_eq "effective date equals creation date" "$(read_hex "$image" $((p + 813)) 17)" "$(read_hex "$image" $((p + 864)) 17)"
    assert_eq "expiration date at 847" "3030303030303030303030303030303000" "$(read_hex "$image" $((p + 847)) 17)"
    assert_eq "file structure version and reserved byte at 881" "0100" "$(read_hex "$image" $((p + 881)) 2)"
    assert_eq "application use at 883 is blanks" "$(blanks 512)" "$(read_text "$image" $((p + 883)) 512)"
    is_zero "$image" $((p + 1395)) 653 || fail "PVD bytes 1395-2047 are not zero"
}

# check_version_block IMAGE SECTOR COMMAND_LINE
check_version_block() {
    local image=$1 v=$(($2 * SECTOR)) text
    assert_eq "version block signature" "DPR " "$(read_text "$image" "$v" 4)"
    text=$(read_text "$image" $((v + 4)) 24)
    [[ $text =~ ^[A-Z][a-z]{2}\ [A-Z][a-z]{2}\ [\ 0-9][0-9]\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ [0-9]{4}$ ]] \
        || fail "version block time '$text' is not in ctime form"
    assert_eq "line end after the time" "0a" "$(read_hex "$image" $((v + 28)) 1)"
    text="discpress 2.01r24+UTF-8$3"
    assert_eq "version text and command line at 29" "$text" "$(read_text "$image" $((v + 29)) ${#text})"
    is_zero "$image" $((v + 29 + ${#text})) $((SECTOR - 29 - ${#text})) \
        || fail "version block is not zero after the command line"
}

check_case() {
    local tag=$1 opts=$2 tree=$3 sectors=$4 types=$5 ltab=$6 mtab=$7 root=$8 file=$9 volid=${10} sysid=${11}
    local image=$WORK/$tag.iso
    local -a options
    read -r -a options <<<"$opts"
    begin_case "$tag${opts:+ ($opts)}"
    build_image "$tag" "$image" -quiet "${options[@]}" "$WORK/$tree" || return
    assert_eq "image sectors" "$sectors" "$(sector_count "$image")"
    is_zero_sectors "$image" 0 16 || fail "sectors 0-15 are not zero"

    local s=16 t
    for t in $types; do
        case $t in
            V) check_version_block "$image" "$s" " -o .../$tag.iso -quiet${opts:+ $opts} .../$tree" ;;
            1) check_pvd "$image" "$sectors" "$ltab" "$mtab" "$root" "$volid" "$sysid" ;;
            2)
                extract_bytes "$image" $((16 * SECTOR)) $SECTOR "$WORK/pvd"
                extract_bytes "$image" $((s * SECTOR)) $SECTOR "$WORK/evd"
                printf '\002' | dd of="$WORK/pvd" bs=1 seek=0 conv=notrunc 2>/dev/null
                printf '\002' | dd of="$WORK/pvd" bs=1 seek=6 conv=notrunc 2>/dev/null
                printf '\002' | dd of="$WORK/pvd" bs=1 seek=881 conv=notrunc 2>/dev/null
                assert_same_bytes "sector $s: the PVD with type, version and structure version 2" "$WORK/pvd" "$WORK/evd"
                ;;
            255)
                assert_eq "sector $s: terminator" "ff43443030310100" "$(read_hex "$image" $((s * SECTOR)) 8)"
                is_zero "$image" $((s * SECTOR + 7)) $((SECTOR - 7)) || fail "terminator is not zero after byte 6"
                ;;
        esac
        s=$((s + 1))
    done
    assert_eq "sector $ltab: type L path table" "0100$(le32_hex "$root")01000000" "$(read_hex "$image" $((ltab * SECTOR)) 10)"
    assert_eq "sector $mtab: type M path table" "0100$(be32_hex "$root")00010000" "$(read_hex "$image" $((mtab * SECTOR)) 10)"
    is_zero "$image" $((ltab * SECTOR + 10)) $((2 * SECTOR - 10)) || fail "L path table sectors are not zero after the table"
    is_zero "$image" $((mtab * SECTOR + 10)) $((2 * SECTOR - 10)) || fail "M path table sectors are not zero after the table"

    # "." and ".." of the root both point at the root itself.
    local r=$((root * SECTOR)) rec
    for rec in 0 34; do
        assert_eq "root directory record at $rec: length, extent, size" \
            "2200$(both32_hex "$root")$(both32_hex 2048)" "$(read_hex "$image" $((r + rec)) 18)"
        assert_eq "root directory record at $rec: flags to identifier" \
            "02000001000001010$((rec / 34))" "$(read_hex "$image" $((r + rec + 25)) 9)"
    done
    iso_walk "$image" >"$WORK/walk"
    if [[ $file == - ]]; then
        assert_empty_file "records after . and .. in the root" "$WORK/walk"
        is_zero "$image" $((r + 68)) $((SECTOR - 68)) || fail "root directory is not zero after . and .."
    else
        assert_eq "the one file's record" "f|/F.;1|$file|1" "$(cat "$WORK/walk")"
        extract_bytes "$image" $((file * SECTOR)) 1 "$WORK/byte"
        assert_same_bytes "the file's byte at sector $file" "$WORK/$tree/f" "$WORK/byte"
        is_zero "$image" $((file * SECTOR + 1)) $((SECTOR - 1)) || fail "the file's sector is not zero after its byte"
    fi
    local data_end=$((${file/-/$root} + 1))
    if ((sectors > data_end)); then
        is_zero_sectors "$image" "$data_end" $((sectors - data_end)) \
            || fail "padding sectors $data_end-$((sectors - 1)) are not zero"
    fi

    # -print-size: the same count on standard output, no image anywhere.
    rm -f "$WORK/sized.iso"
    run_dp "$tag-size" -print-size -o "$WORK/sized.iso" "${options[@]}" "$WORK/$tree"
    assert_status "-print-size" 0
    assert_eq "-print-size output" "$sectors" "$(cat "$DP_OUT")"
    assert_contains "-print-size message" "$DP_ERR" "Total extents scheduled to be written = $sectors"
    assert_missing "-print-size writes no image" "$WORK/sized.iso"
}

while IFS='|' read -r tag opts tree sectors types ltab mtab root file volid sysid; do
    [[ -z $tag ]] && continue
    check_case "$tag" "$opts" "$tree" "$sectors" "$types" "$ltab" "$mtab" "$root" "$file" "$volid" "$sysid"
done <<<"$CASES"

e2e_finish
