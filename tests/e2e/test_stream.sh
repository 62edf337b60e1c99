#!/usr/bin/env bash
# Stream-file images: standard input becomes STREAM.IMG;1 in a volume that
# fills a medium of -stream-media-size sectors exactly. Checks the fixed
# layout, the copied bytes through three readers, input cut at the end of
# the area, input arriving in pieces through a pipe, -no-pad, -print-size,
# and the refusals.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"
cd "$WORK" || exit 1

# stream_image TAG IMAGE INPUT ARGS...: a stream run reading INPUT.
stream_image() {
    local tag=$1 image=$2 input=$3
    shift 3
    DP_STATUS=0
    "$DP" -o "$image" "$@" <"$input" >"$WORK/$tag.out" 2>"$WORK/$tag.err" || DP_STATUS=$?
    DP_ERR=$WORK/$tag.err
    assert_status "$tag: discpress $*" 0
}

# The root directory's extent as the primary descriptor gives it.
root_extent() { read_both32 "$1" $((16 * SECTOR + 156 + 2)); }

# check_stream_file TAG IMAGE EXPECTED: every reader extracts STREAM.IMG
# with the expected bytes.
check_stream_file() {
    local tag=$1 image=$2 expected=$3
    if have 7zz; then
        extract_7zz "$image" "$WORK/$tag.7zz"
        assert_same_bytes "$tag: 7zz STREAM.IMG" "$expected" "$WORK/$tag.7zz/STREAM.IMG"
    fi
    if have bsdtar; then
        extract_bsdtar "$image" "$WORK/$tag.bsdtar"
        assert_same_bytes "$tag: bsdtar STREAM.IMG" "$expected" "$WORK/$tag.bsdtar/STREAM.IMG"
    fi
    if have iso-read; then
        iso-read -i "$image" -e 'STREAM.IMG;1' -o "$WORK/$tag.isoread" >/dev/null 2>&1
        assert_same_bytes "$tag: iso-read STREAM.IMG;1" "$expected" "$WORK/$tag.isoread"
    fi
}

begin_case "empty input, 1000 sectors with padding"
: >"$WORK/empty.in"
stream_image empty "$WORK/empty.iso" "$WORK/empty.in" -stream-media-size 1000
assert_eq "image sectors" 1000 "$(sector_count "$WORK/empty.iso")"
assert_eq "volume space size" 1000 "$(read_both32 "$WORK/empty.iso" $((16 * SECTOR + 80)))"
assert_eq "root directory sector" 849 "$(root_extent "$WORK/empty.iso")"
assert_eq "type L path table" 19 "$(read_le32 "$WORK/empty.iso" $((16 * SECTOR + 140)))"
assert_eq "type M path table" 20 "$(read_be32 "$WORK/empty.iso" $((16 * SECTOR + 148)))"
assert_eq "path table size" 10 "$(read_both32 "$WORK/empty.iso" $((16 * SECTOR + 132)))"
# L table: length 1, ext 0, extent 849 (LE), parent 1, identifier 0, pad.
assert_eq "L table record" "010051030000010000000000" "$(read_hex "$WORK/empty.iso" $((19 * SECTOR)) 12)"
assert_eq "M table record" "010000000351000100000000" "$(read_hex "$WORK/empty.iso" $((20 * SECTOR)) 12)"
is_zero_sectors "$WORK/empty.iso" 0 16 && pass_check || fail "system area not zero"
is_zero_sectors "$WORK/empty.iso" 21 828 && pass_check || fail "stream area and zeros (21-848) not zero"
is_zero_sectors "$WORK/empty.iso" 850 150 && pass_check || fail "ending padding (850-999) not zero"
assert_eq "directory records" "f|/STREAM.IMG;1|21|0" "$(iso_walk "$WORK/empty.iso")"
# "." and ".." records: length 34, extent 849, 2048 bytes, directory flag.
dir=$((849 * SECTOR))
assert_eq "'.' record" "2200""51030000""00000351""00080000""00000800" "$(read_hex "$WORK/empty.iso" $dir 18)"
assert_eq "'.' flags and identifier" "020000010000010100" "$(read_hex "$WORK/empty.iso" $((dir + 25)) 9)"
assert_eq "'..' identifier" "01" "$(read_hex "$WORK/empty.iso" $((dir + 34 + 33)) 1)"
assert_eq "file record length, flags" "2e" "$(read_hex "$WORK/empty.iso" $((dir + 68)) 1)"
assert_eq "file flags" "00" "$(read_hex "$WORK/empty.iso" $((dir + 68 + 25)) 1)"
check_stream_file empty "$WORK/empty.iso" "$WORK/empty.in"
if have iso-info; then
    iso-info --no-header -l "$WORK/empty.iso" >"$WORK/empty.list" 2>&1
    assert_contains "iso-info lists the file at sector 21" "$WORK/empty.list" "[LSN     21]         0"
fi

begin_case "10000 bytes of input"
random_file "$WORK/ten.in" 10000
stream_image ten "$WORK/ten.iso" "$WORK/ten.in" -stream-media-size 1000
assert_eq "image sectors" 1000 "$(sector_count "$WORK/ten.iso")"
assert_eq "directory records" "f|/STREAM.IMG;1|21|10000" "$(iso_walk "$WORK/ten.iso")"
is_zero "$WORK/ten.iso" $((21 * SECTOR + 10000)) $((5 * SECTOR - 10000)) && pass_check \
    || fail "rest of the fifth sector not zero"
check_stream_file ten "$WORK/ten.iso" "$WORK/ten.in"

begin_case "input longer than the area is cut"
# 210 sectors: an area of 210 - 50 - 150 = 10 sectors, of which 9 hold data.
random_file "$WORK/long.in" 30000
stream_image long "$WORK/long.iso" "$WORK/long.in" -stream-media-size 210
assert_eq "image sectors" 210 "$(sector_count "$WORK/long.iso")"
assert_eq "root directory sector" 59 "$(root_extent "$WORK/long.iso")"
head -c $((9 * SECTOR)) "$WORK/long.in" >"$WORK/long.expected"
assert_eq "directory records" "f|/STREAM.IMG;1|21|$((9 * SECTOR))" "$(iso_walk "$WORK/long.iso")"
check_stream_file long "$WORK/long.iso" "$WORK/long.expected"

begin_case "input arriving in pieces through a pipe"
random_file "$WORK/piece1" 3000
random_file "$WORK/piece2" 5000
cat "$WORK/piece1" "$WORK/piece2" >"$WORK/pieces.expected"
DP_STATUS=0
{ cat "$WORK/piece1"; sleep 0.3; cat "$WORK/piece2"; } \
    | "$DP" -o "$WORK/pipe.iso" -stream-media-size 1000 >/dev/null 2>"$WORK/pipe.err" || DP_STATUS=$?
DP_ERR=$WORK/pipe.err
assert_status "piped input" 0
assert_eq "directory records" "f|/STREAM.IMG;1|21|8000" "$(iso_walk "$WORK/pipe.iso")"
check_stream_file pipe "$WORK/pipe.iso" "$WORK/pieces.expected"

begin_case "-no-pad puts the directory in the last sector"
stream_image nopad "$WORK/nopad.iso" "$WORK/ten.in" -stream-media-size 1000 -no-pad
assert_eq "image sectors" 1000 "$(sector_count "$WORK/nopad.iso")"
assert_eq "root directory sector" 999 "$(root_extent "$WORK/nopad.iso")"
check_stream_file nopad "$WORK/nopad.iso" "$WORK/ten.in"

begin_case "path specifications are scanned but not written"
mkdir -p "$WORK/tree"
random_file "$WORK/tree/file" 5000
stream_image spec "$WORK/spec.iso" "$WORK/ten.in" -stream-media-size 1000 "$WORK/tree"
assert_eq "image sectors" 1000 "$(sector_count "$WORK/spec.iso")"
assert_eq "only the stream file" "f|/STREAM.IMG;1|21|10000" "$(iso_walk "$WORK/spec.iso")"

begin_case "-print-size"
run_dp size -print-size -stream-media-size 1000
assert_status "-print-size" 0
assert_eq "printed size" 1000 "$(cat "$DP_OUT")"

begin_case "a read error on standard input"
# A directory as standard input: every read fails with EISDIR.
DP_STATUS=0
"$DP" -o "$WORK/dir_input.iso" -stream-media-size 400 <"$WORK/tree" >"$WORK/dir_input.out" \
    2>"$WORK/dir_input.err" || DP_STATUS=$?
DP_ERR=$WORK/dir_input.err
assert_status "status is the system error (EISDIR)" 21
assert_contains "message" "$DP_ERR" "Is a directory. cannot read from standard input"

begin_case "a medium too small for the metadata"
run_dp small -o "$WORK/small.iso" -stream-media-size 200
assert_status "-stream-media-size 200" 255
assert_contains "message" "$DP_ERR" "-stream-media-size 200 is too small: the image needs at least 201 sectors"
run_dp small_nopad -o "$WORK/small.iso" -stream-media-size 51 -no-pad
assert_status "-stream-media-size 51 -no-pad (the smallest)" 0

begin_case "refused combinations"
boot_dir=$WORK/boot
mkdir -p "$boot_dir"
random_file "$boot_dir/boot.img" 2048
while IFS='|' read -r tag options message; do
    [[ -z $tag ]] && continue
    # shellcheck disable=SC2086 # options are split on purpose
    run_dp "refuse_$tag" -o "$WORK/refused.iso" -stream-media-size 1000 $options "$boot_dir"
    assert_status "$tag" 255
    assert_contains "$tag message" "$DP_ERR" "$message"
done <<EOF
rock|-R|Cannot use XA, Rock Ridge, UDF or Joliet with -stream-media-size
joliet|-J|Cannot use XA, Rock Ridge, UDF or Joliet with -stream-media-size
udf|-udf|Cannot use XA, Rock Ridge, UDF or Joliet with -stream-media-size
xa|-XA|Cannot use XA, Rock Ridge, UDF or Joliet with -stream-media-size
multi|-M $WORK/empty.iso -C 0,1000|Cannot use multi session with -stream-media-size
eltorito|-b boot.img|Cannot use boot options with -stream-media-size
generic|-G $boot_dir/boot.img|Cannot use boot options with -stream-media-size
hfs|-hfs|Cannot use Apple hybrid options with -stream-media-size
EOF
run_dp name -o "$WORK/refused.iso" -stream-media-size 1000 -stream-file-name OTHER.IMG
assert_status "-stream-file-name" 255
assert_contains "-stream-file-name message" "$DP_ERR" "-stream-file-name not yet implemented"

e2e_finish
