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
AA_PICT=41410e02$(printf 'PICTttxt' | od -An -tx1 | tr -d ' \n')4020
NM_PICT=4e4d090100$(printf 'pict' | od -An -tx1 | tr -d ' \n')

# root_records IMAGE: "identifier|flags|system use bytes in hex" for each
# record of the root directory after "." and "..", in on-disc order.
root_records() {
    local image=$1 root=$((16 * SECTOR + 156))
    local extent size pos=0 len nlen su
    extent=$(read_both32 "$image" $((root + 2)))
    size=$(read_both32 "$image" $((root + 10)))
    local -a b
    mapfile -t b < <(read_bytes "$image" $((extent * SECTOR)) "$size")
    while ((pos < size)); do
        len=${b[pos]}
        if ((len == 0)); then
            pos=$(((pos / SECTOR + 1) * SECTOR))
            continue
        fi
        nlen=${b[pos + 32]}
        if ((len < 34 || 33 + nlen > len || pos + len > size)); then
            echo "BAD record of length $len at $pos"
            return
        fi
        su=$((33 + nlen + (nlen + 1) % 2))
        if ((!(nlen == 1 && b[pos + 33] < 2))); then
            echo "$(_iso_name "${b[@]:pos+33:nlen}")|${b[pos + 25]}|$(read_hex "$image" $((extent * SECTOR + pos + su)) $((len - su)))"
        fi
        pos=$((pos + len))
    done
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
    IFS='|' read -r _ flags su <<<"$r"
    assert_eq "AA leads the area (flags $flags)" "$AA_PICT" "${su:0:28}"
    [[ $su == *"$NM_PICT"* ]] && pass_check || fail "no NM pict in the area (flags $flags): $su"
done
assert_eq "mapped file carries AA too" "41410e02" "$(grep '^NOTE\.TXT;1|' "$WORK/records.txt" | cut -d'|' -f3 | cut -c1-8)"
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
    IFS='|' read -r _ flags su <<<"$r"
    assert_eq "XA record then AA alone (flags $flags)" "5841${AA_PICT}" "${su:12:4}${su:28}"
done

begin_case "-apple refusals"
run_dp alone -o "$WORK/r.iso" -apple "$SRC"
assert_status "-apple without -R or -XA" 255
assert_contains "message" "$DP_ERR" "Need either -XA/-xa or -R/-r for -apple to become active."
run_dp both -o "$WORK/r.iso" -apple -hfs -R "$SRC"
assert_status "-apple with -hfs" 255
assert_contains "message" "$DP_ERR" "Can't have both -apple and -hfs options"

e2e_finish
