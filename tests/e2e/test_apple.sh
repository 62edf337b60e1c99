#!/usr/bin/env bash
# -apple: Apple file types in the ISO9660 tree. A file with a Netatalk side
# file gets an "AA" entry (type, creator, Finder flags) at the head of its
# System Use area, and its resource fork follows as an associated file of
# the same name; readers still see the data files as they were.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have python3 || skip_test "python3 not installed"

SRC=$WORK/src
mkdir -p "$SRC/.AppleDouble"
echo text >"$SRC/note.txt"
echo data >"$SRC/pict"
# AppleDouble v2 side file: Finder info (id 9: PICT/ttxt, flags 0x4020)
# and a resource fork (id 2) of 190 bytes.
python3 - "$SRC/.AppleDouble/pict" <<'PY'
import struct, sys
finder = b"PICTttxt" + b"\x40\x20" + bytes(22)
rsrc = b"RESOURCE-FORK-BYTES" * 10
head = struct.pack(">II16sH", 0x00051607, 0x00020000, b"", 2)
off = len(head) + 2 * 12
entries = struct.pack(">III", 9, off, len(finder)) + struct.pack(">III", 2, off + len(finder), len(rsrc))
open(sys.argv[1], "wb").write(head + entries + finder + rsrc)
PY
AA_PICT='AA type "PICT" creator "ttxt" finder_flags 0x4020'
AA_PICT_HEX=41410e02$(printf 'PICTttxt' | od -An -tx1 | tr -d ' \n')4020

# root_records IMAGE: "identifier|flags|entry|entry..." for each record of
# the root directory after "." and "..", in on-disc order, with the entries
# of its system use area as dpdump decodes them (an "AA" entry other than
# the 14 bytes of version 2 shows its length or version).
root_records() {
    iso_records "$1" | awk -F'|' '/^BAD / { print; next }
        $1 ~ /^\/[^\/]*$/ && $1 !~ /^\/\.\.?$/ { print substr($1, 2) "|" substr($0, length($1 $2) + 3) }'
}

begin_case "-apple -R -netatalk"
IMG=$WORK/apple.iso
build_image apple "$IMG" -apple -R -netatalk "$SRC"
root_records "$IMG" >"$WORK/records.txt"
assert_not_contains "side folder left out" "$WORK/records.txt" "APPLEDOU"
mapfile -t REC < <(grep '^PICT\.;1|' "$WORK/records.txt")
assert_eq "data file and fork share the name" 2 "${#REC[@]}"
# ECMA-119 9.3: an associated file's record comes right before its file's.
assert_eq "fork first, data file right after" "PICT.;1|4|PICT.;1|0" \
    "$(grep -A1 '^PICT\.;1|4|' "$WORK/records.txt" | cut -d'|' -f1,2 | tr '\n' '|' | sed 's/|$//')"
for r in "${REC[@]}"; do
    IFS='|' read -r -a fields <<<"$r"
    assert_eq "AA leads the area (flags ${fields[1]})" "$AA_PICT" "${fields[2]}"
    printf '%s\n' "${fields[@]:3}" | grep -qxF 'NM "pict"' && pass_check \
        || fail "no NM pict in the area (flags ${fields[1]}): $r"
done
assert_not_contains "records sound" "$WORK/records.txt" "BAD"
note_aa=$(grep '^NOTE\.TXT;1|' "$WORK/records.txt" | cut -d'|' -f3)
[[ $note_aa =~ ^AA\ type\ \"[^\"]*\"\ creator\ \"[^\"]*\"\ finder_flags\ 0x[0-9a-f]{4}$ ]] && pass_check \
    || fail "mapped file carries AA too: '$note_aa'"
FORK_EXTENT=$(iso_walk "$IMG" | grep '^f|/PICT\.;1|' | head -1 | cut -d'|' -f3,4)
assert_eq "fork holds the resource fork" "RESOURCE-FORK-BYTES" \
    "$(read_text "$IMG" $((${FORK_EXTENT%|*} * SECTOR)) 19)"
assert_eq "fork length" 190 "${FORK_EXTENT#*|}"

if have 7zz; then
    7zz x -y -aoa -o"$WORK/x7" "$IMG" >/dev/null 2>&1
    assert_same_bytes "7zz pict" "$SRC/pict" "$WORK/x7/pict"
    assert_same_bytes "7zz note.txt" "$SRC/note.txt" "$WORK/x7/note.txt"
fi
if have iso-info; then
    iso-info --no-header -l "$IMG" >"$WORK/isoinfo.txt" 2>&1
    assert_eq "iso-info lists data file and fork" 2 "$(grep -c ' pict$' "$WORK/isoinfo.txt")"
    iso-read -i "$IMG" -e /note.txt -o "$WORK/note.out" >/dev/null 2>&1
    assert_same_bytes "iso-read note.txt" "$SRC/note.txt" "$WORK/note.out"
fi

begin_case "-apple -XA without Rock Ridge"
IMG=$WORK/xa.iso
build_image xa "$IMG" -apple -XA -netatalk "$SRC"
root_records "$IMG" >"$WORK/xa.txt"
mapfile -t REC < <(grep '^PICT\.;1|' "$WORK/xa.txt")
assert_eq "data file and fork" 2 "${#REC[@]}"
for r in "${REC[@]}"; do
    IFS='|' read -r -a fields <<<"$r"
    # The XA record, then the AA entry alone as the rest of the area.
    assert_eq "XA record then AA alone (flags ${fields[1]})" "XA|system use $AA_PICT_HEX" \
        "$(cut -c1-2 <<<"${fields[2]}")|${fields[*]:3}"
done
assert_not_contains "records sound" "$WORK/xa.txt" "BAD"

begin_case "-apple refusals"
run_dp alone -o "$WORK/r.iso" -apple "$SRC"
assert_status "-apple without -R or -XA" 255
assert_contains "message" "$DP_ERR" "Need either -XA/-xa or -R/-r for -apple to become active."
run_dp both -o "$WORK/r.iso" -apple -hfs -R "$SRC"
assert_status "-apple with -hfs" 255
assert_contains "message" "$DP_ERR" "Can't have both -apple and -hfs options"

e2e_finish
