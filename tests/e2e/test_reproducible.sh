#!/usr/bin/env bash
# SOURCE_DATE_EPOCH: two runs of the same command over the same sources, a
# while apart, give the same image byte for byte, with every format on; the
# descriptor dates are the epoch; a malformed value stops the run.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

cd "$WORK" || exit 1
SRC=src
make_tree "$SRC" <<'TREE'
f|one|1
f|big.bin|40000
d|a/b/c/d/e/f/g/h/i
f|a/b/c/d/e/f/g/h/i/deep.txt|10
TREE
touch -d @1600000000 "$SRC" "$SRC"/* "$SRC"/a/b/c/d/e/f/g/h/i/deep.txt
# Rock Ridge records access times, and the first read of a directory moves
# its access time on; one run beforehand leaves the sources as they stay.
"$DP" -quiet -R -o /dev/null "$SRC" 2>/dev/null

# tag | SOURCE_DATE_EPOCH | options (0 is a moment like any other)
CASES='
plain|1700000000|
all|1700000000|-R -J -udf -T
hfs|1700000000|-R -hfs
zero_all|0|-R -J -udf -T
zero_hfs|0|-R -hfs
'
while IFS='|' read -r tag epoch options; do
    [[ -z $tag ]] && continue
    begin_case "same image twice ($tag)"
    # shellcheck disable=SC2086
    SOURCE_DATE_EPOCH=$epoch build_image "$tag-1" out.iso -quiet $options "$SRC" &&
        mv out.iso "$tag-1.iso"
    sleep 1.1
    # shellcheck disable=SC2086
    SOURCE_DATE_EPOCH=$epoch build_image "$tag-2" out.iso -quiet $options "$SRC" &&
        mv out.iso "$tag-2.iso"
    assert_same_bytes "$tag: two runs" "$tag-1.iso" "$tag-2.iso"
done <<<"$CASES"

# epoch | the 17-byte descriptor date as text
DATES='
1700000000|2023111422132000
0|1970010100000000
'
while IFS='|' read -r epoch date; do
    [[ -z $epoch ]] && continue
    begin_case "descriptor dates are the epoch ($epoch)"
    TZ=UTC SOURCE_DATE_EPOCH=$epoch build_image "dates-$epoch" dates.iso -quiet "$SRC"
    assert_eq "creation date" "$date" "$(read_text dates.iso $((16 * SECTOR + 813)) 16)"
    assert_eq "modification date" "$date" "$(read_text dates.iso $((16 * SECTOR + 830)) 16)"
done <<<"$DATES"

begin_case "malformed SOURCE_DATE_EPOCH"
for value in abc 12x -5 99999999999999999999; do
    SOURCE_DATE_EPOCH=$value run_dp "bad" -o bad.iso "$SRC"
    assert_status "SOURCE_DATE_EPOCH=$value" 255
    assert_contains "message for $value" "$DP_ERR" "SOURCE_DATE_EPOCH must be a whole number of seconds since 1970"
done

e2e_finish
