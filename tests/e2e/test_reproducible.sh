#!/usr/bin/env bash
# SOURCE_DATE_EPOCH: two runs of the same command over the same sources, a
# while apart, give the same image byte for byte, with every format on, and
# leave the sources' access times alone; times later than the epoch are
# recorded as the epoch; the descriptor dates are the epoch; a malformed
# value stops the run.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

cd "$WORK" || exit 1
SRC=src
make_tree "$SRC" <<'TREE'
r|one|1
r|big.bin|40000
d|a/b/c/d/e/f/g/h/i
r|a/b/c/d/e/f/g/h/i/deep.txt|10
TREE
find "$SRC" -exec touch -d @1600000000 {} +
# Access times, as Rock Ridge records them: reading the sources must not move
# them, or the second build would record what the first one left.
atimes() {
    find "$SRC" -exec stat -c '%X %n' {} + | LC_ALL=C sort -k2
}
atimes >atimes.before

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

begin_case "the builds left the sources' access times alone"
# Meaningful only where a read moves an old access time at all.
touch -d @1600000000 control && cat control >/dev/null
if [[ $(stat -c %X control) == 1600000000 ]]; then
    echo "SKIP: this file system does not move access times on reads"
else
    atimes >atimes.after
    assert_same_text "access times before and after" atimes.before atimes.after
fi

# tag | options
CLAMP='
all|-R -J -udf -T
hfs|-R -hfs
'
while IFS='|' read -r tag options; do
    [[ -z $tag ]] && continue
    begin_case "times after the epoch are recorded as the epoch ($tag)"
    # The same tree with every time past the epoch, then exactly at it.
    rm -rf clamp && cp -a "$SRC" clamp
    find clamp -exec touch -d @1900000000 {} +
    # shellcheck disable=SC2086
    SOURCE_DATE_EPOCH=1700000000 build_image "clamp-$tag-1" out.iso -quiet $options clamp &&
        mv out.iso "clamp-$tag-1.iso"
    find clamp -exec touch -d @1700000000 {} +
    # shellcheck disable=SC2086
    SOURCE_DATE_EPOCH=1700000000 build_image "clamp-$tag-2" out.iso -quiet $options clamp &&
        mv out.iso "clamp-$tag-2.iso"
    assert_same_bytes "$tag: later times recorded as the epoch" "clamp-$tag-1.iso" "clamp-$tag-2.iso"
done <<<"$CLAMP"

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
