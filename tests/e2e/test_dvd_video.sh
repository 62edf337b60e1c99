#!/usr/bin/env bash
# -dvd-video images of a synthetic VIDEO_TS tree (IFO headers with only the
# fields the layout reads, VOB files of chosen sizes): the files in player
# order with the pads the IFOs call for, read back by udfinfo and 7-Zip;
# -J switched off; a damaged IFO gives an image without the pads; hard
# links keep their file's bytes however the files are reordered.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
have udfinfo || skip_test "udfinfo is not installed"
have 7zz || skip_test "7zz is not installed"
have bsdtar || skip_test "bsdtar is not installed"
have python3 || skip_test "python3 is not installed"

# make_dvd ROOT: a video manager with a menu VOB and two title sets, the
# first with a menu VOB and three title VOBs, the second with one title VOB.
# Title sets start 12 and 24 sectors after VIDEO_TS.IFO.
make_dvd() {
    python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
vts = os.path.join(root, "VIDEO_TS")
os.makedirs(vts)
os.makedirs(os.path.join(root, "AUDIO_TS"))

def ifo(ident, size, fields, table=None):
    b = bytearray(size)
    b[0:12] = ident
    for offset, width, value in fields:
        b[offset:offset + width] = value.to_bytes(width, "big")
    if table:
        sector, starts = table
        base = sector * 2048
        b[base:base + 2] = len(starts).to_bytes(2, "big")
        for i, s in enumerate(starts):
            b[base + 16 + 12 * i:base + 20 + 12 * i] = s.to_bytes(4, "big")
    return bytes(b)

def put(name, data):
    with open(os.path.join(vts, name), "wb") as f:
        f.write(data)

def vob(name, size):
    put(name, os.urandom(size))

# Manager: last sector of the set 10, of the IFO 1, 2 title sets, menu VOB at
# 4, title search table in sector 1 (titles in sets starting at 24, 12, 12).
vmg = ifo(b"DVDVIDEO-VMG", 4096, [(12, 4, 10), (28, 4, 1), (62, 2, 2), (192, 4, 4), (196, 4, 1)],
          (1, [24, 12, 12]))
put("VIDEO_TS.IFO", vmg)
put("VIDEO_TS.BUP", vmg)
vob("VIDEO_TS.VOB", 5000)
# Title set 1: set ends at 10, IFO at 0, menu VOB at 2, title VOBs at 4.
vts1 = ifo(b"DVDVIDEO-VTS", 2048, [(12, 4, 10), (28, 4, 0), (192, 4, 2), (196, 4, 4)])
put("VTS_01_0.IFO", vts1)
put("VTS_01_0.BUP", vts1)
vob("VTS_01_0.VOB", 100)
vob("VTS_01_1.VOB", 2048)
vob("VTS_01_2.VOB", 4000)
vob("VTS_01_3.VOB", 10)
# Title set 2: set ends at 4, no menu VOB, title VOBs at 1.
vts2 = ifo(b"DVDVIDEO-VTS", 2048, [(12, 4, 4), (28, 4, 0), (192, 4, 0), (196, 4, 1)])
put("VTS_02_0.IFO", vts2)
put("VTS_02_0.BUP", vts2)
vob("VTS_02_1.VOB", 4096)
with open(os.path.join(root, "README.TXT"), "w") as f:
    f.write("not part of the video\n")
PY
}

# Sectors after VIDEO_TS.IFO at which each file must start.
EXPECTED_OFFSETS="VIDEO_TS.IFO 0
VIDEO_TS.VOB 4
VIDEO_TS.BUP 9
VTS_01_0.IFO 12
VTS_01_0.VOB 14
VTS_01_1.VOB 16
VTS_01_2.VOB 17
VTS_01_3.VOB 19
VTS_01_0.BUP 22
VTS_02_0.IFO 24
VTS_02_1.VOB 25
VTS_02_0.BUP 28"

# The same files placed one after the other, in the same order, without pads.
UNPADDED_OFFSETS="VIDEO_TS.IFO 0
VIDEO_TS.VOB 2
VIDEO_TS.BUP 5
VTS_01_0.IFO 7
VTS_01_0.VOB 8
VTS_01_1.VOB 9
VTS_01_2.VOB 10
VTS_01_3.VOB 12
VTS_01_0.BUP 13
VTS_02_0.IFO 14
VTS_02_1.VOB 15
VTS_02_0.BUP 17"

# video_offsets WALK: "NAME OFFSET" of each VIDEO_TS file, from the ISO9660
# extents, relative to VIDEO_TS.IFO, in extent order.
video_offsets() {
    local base
    base=$(awk -F'|' '$2 == "/VIDEO_TS/VIDEO_TS.IFO;1" { print $3 }' "$1")
    awk -F'|' -v base="${base:-0}" '$1 == "f" && $2 ~ /^\/VIDEO_TS\// {
        name = substr($2, 11); if (name ~ /\//) next
        sub(/;1$/, "", name); print $3 - base, name }' "$1" |
        sort -n | awk '{ print $2, $1 }'
}

DVD=$WORK/dvd
make_dvd "$DVD"

begin_case "player order and pads"
if build_image dvd "$WORK/dvd.iso" -dvd-video "$DVD"; then
    iso_walk "$WORK/dvd.iso" >"$WORK/dvd.walk"
    assert_not_contains "dvd: ISO9660 records" "$WORK/dvd.walk" "BAD"
    assert_eq "dvd: extents relative to VIDEO_TS.IFO" "$EXPECTED_OFFSETS" \
        "$(video_offsets "$WORK/dvd.walk")"
    # The video comes first in the file data: the other file follows the last BUP.
    ifo=$(awk -F'|' '$2 == "/VIDEO_TS/VIDEO_TS.IFO;1" { print $3 }' "$WORK/dvd.walk")
    readme=$(awk -F'|' '$2 == "/README.TXT;1" { print $3 }' "$WORK/dvd.walk")
    assert_eq "dvd: README.TXT after the video" $((ifo + 29)) "$readme"
    # The pads are zero sectors.
    if is_zero_sectors "$WORK/dvd.iso" $((ifo + 2)) 2; then pass_check; else
        fail "dvd: the pad after VIDEO_TS.IFO is not zero"; fi
    for want in "The pad was 2 for file VIDEO_TS.IFO" "The pad was 2 for file VIDEO_TS.VOB" \
        "The pad was 1 for file VIDEO_TS.BUP" "The pad was 2 for file VTS_01_3.VOB" \
        "The pad was 1 for file VTS_02_1.VOB"; do
        assert_contains "dvd: messages" "$DP_ERR" "$want"
    done
    assert_not_contains "dvd: no pad after a middle title VOB" "$DP_ERR" "file VTS_01_1.VOB"
    assert_not_contains "dvd: no fallback" "$DP_ERR" "Unable to make a DVD-Video image."

    udfinfo "$WORK/dvd.iso" >"$WORK/dvd.info" 2>"$WORK/dvd.info.err"
    assert_eq "dvd: udfinfo status" 0 $?
    assert_contains "dvd: udfinfo files" "$WORK/dvd.info" "numfiles=13"
    assert_contains "dvd: udfinfo directories" "$WORK/dvd.info" "numdirs=3"
    mkdir -p "$WORK/dvd.x"
    7zz x -tudf -y -o"$WORK/dvd.x" -- "$WORK/dvd.iso" >/dev/null 2>&1
    assert_eq "dvd: 7-Zip UDF extraction" 0 $?
    while IFS= read -r rel; do
        assert_same_bytes "dvd: 7-Zip $rel" "$DVD/$rel" "$WORK/dvd.x/$rel"
    done < <(cd "$DVD" && find . -type f -printf '%P\n')
    # UDF lists VIDEO_TS.IFO first in its directory.
    first=$(7zz l -tudf -slt -ba -- "$WORK/dvd.iso" 2>/dev/null |
        sed -n 's|^Path = VIDEO_TS/||p' | head -1)
    assert_eq "dvd: first UDF entry of VIDEO_TS" "VIDEO_TS.IFO" "$first"
fi

begin_case "DVD root found by its VIDEO_TS child"
# A source path that holds VIDEO_TS in another name, a sibling directory
# sorted before VIDEO_TS and a subdirectory inside it: the layout is read
# from the root's VIDEO_TS directory and kept for its files.
NAMED=$WORK/MY_VIDEO_TS_RIPS/disc
make_dvd "$NAMED"
mkdir -p "$NAMED/AA" "$NAMED/VIDEO_TS/EXTRA"
echo extra >"$NAMED/AA/NOTE.TXT"
echo extra >"$NAMED/VIDEO_TS/EXTRA/NOTE.TXT"
if build_image named "$WORK/named.iso" -dvd-video "$NAMED"; then
    assert_not_contains "named: no fallback" "$DP_ERR" "Unable to make a DVD-Video image."
    assert_contains "named: pads" "$DP_ERR" "The pad was 2 for file VTS_01_3.VOB"
    iso_walk "$WORK/named.iso" >"$WORK/named.walk"
    assert_eq "named: extents relative to VIDEO_TS.IFO" "$EXPECTED_OFFSETS" \
        "$(video_offsets "$WORK/named.walk")"
fi

begin_case "-quiet keeps the pads and drops the notes"
if build_image quiet "$WORK/quiet.iso" -quiet -dvd-video "$DVD"; then
    iso_walk "$WORK/quiet.iso" >"$WORK/quiet.walk"
    assert_eq "quiet: extents" "$EXPECTED_OFFSETS" "$(video_offsets "$WORK/quiet.walk")"
    assert_not_contains "quiet: no pad notes" "$DP_ERR" "The pad was"
fi

begin_case "-dvd-video -J"
if build_image joliet "$WORK/joliet.iso" -quiet -dvd-video -J "$DVD"; then
    assert_contains "joliet: warning" "$DP_ERR" "Warning: Disabling Joliet support for DVD-Video."
    # No supplementary descriptor (type 2) among the volume descriptors.
    assert_eq "joliet: descriptor types" "16:1 17:255" "$(iso_descriptors "$WORK/joliet.iso" | tr '\n' ' ' | sed 's/ $//')"
    iso_walk "$WORK/joliet.iso" >"$WORK/joliet.walk"
    assert_eq "joliet: extents" "$EXPECTED_OFFSETS" "$(video_offsets "$WORK/joliet.walk")"
fi

begin_case "damaged IFO"
BAD=$WORK/bad
make_dvd "$BAD"
printf 'NOTAVIDEOIFO' | dd of="$BAD/VIDEO_TS/VTS_01_0.IFO" conv=notrunc 2>/dev/null
if build_image bad "$WORK/bad.iso" -dvd-video "$BAD"; then
    assert_contains "bad: reason" "$DP_ERR" "Giving up this is not a valid IFO file"
    assert_contains "bad: fallback" "$DP_ERR" "Unable to make a DVD-Video image."
    assert_not_contains "bad: no pads" "$DP_ERR" "The pad was"
    iso_walk "$WORK/bad.iso" >"$WORK/bad.walk"
    assert_eq "bad: player order without pads" "$UNPADDED_OFFSETS" \
        "$(video_offsets "$WORK/bad.walk")"
    mkdir -p "$WORK/bad.x"
    7zz x -tudf -y -o"$WORK/bad.x" -- "$WORK/bad.iso" >/dev/null 2>&1
    assert_eq "bad: 7-Zip UDF extraction" 0 $?
    assert_same_bytes "bad: 7-Zip VTS_01_2.VOB" "$BAD/VIDEO_TS/VTS_01_2.VOB" \
        "$WORK/bad.x/VIDEO_TS/VTS_01_2.VOB"
fi

begin_case "short manager IFO"
SHORT=$WORK/short
make_dvd "$SHORT"
truncate -s 2060 "$SHORT/VIDEO_TS/VIDEO_TS.IFO"
if build_image short "$WORK/short.iso" -quiet -dvd-video "$SHORT"; then
    assert_contains "short: reason" "$DP_ERR" "Faild to read VIDEO_TS.IFO"
    assert_contains "short: VMG" "$DP_ERR" "Can't open VMG info for '$SHORT/'."
    assert_contains "short: fallback" "$DP_ERR" "Unable to make a DVD-Video image."
fi

begin_case "IFO claiming less than its file"
NEG=$WORK/neg
make_dvd "$NEG"
# A header that ends the IFO in its first sector and gives no menu start: the
# 2-sector VIDEO_TS.IFO gets an IFO length of 1, a pad of -1, and the run stops.
python3 - "$NEG/VIDEO_TS/VIDEO_TS.IFO" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(28); f.write((0).to_bytes(4, "big"))   # last sector of the IFO: 0
    f.seek(192); f.write((0).to_bytes(4, "big"))  # menu VOB start: 0
PY
run_dp neg -o "$WORK/neg.iso" -dvd-video "$NEG"
assert_status "neg: fatal" 255
assert_contains "neg: botch" "$DP_ERR" "Implementation botch. Video pad for file VIDEO_TS.IFO is -1"
assert_contains "neg: fatal message" "$DP_ERR" "Either the *.IFO file is bad or you found a discpress bug."

# --- hard links with the pads the IFOs call for ------------------------------
# README.TXT and a title VOB each get hard links (one in a subdirectory);
# DVD-Video moves the video first and pads it, -sort moves README.TXT ahead
# of the rest, -hfs hides the links from HFS. Every name must read its own
# file's bytes, through UDF (7-Zip) and through ISO9660 (bsdtar).
begin_case "hard links under every reordering"
LINKS=$WORK/links
make_dvd "$LINKS"
mkdir -p "$LINKS/SUB"
ln "$LINKS/README.TXT" "$LINKS/ZLINK.TXT"
ln "$LINKS/README.TXT" "$LINKS/SUB/DEEP.TXT"
ln "$LINKS/VIDEO_TS/VTS_01_1.VOB" "$LINKS/SUB/TITLE.VOB"
echo "$LINKS/README.TXT 50" >"$WORK/links.sort"
# tag | options
LINK_CASES='
links_dvd|-dvd-video
links_sorted|-dvd-video -sort links.sort
links_hfs|-dvd-video -hfs -hide-hfs *.TXT -hide-hfs TITLE.VOB
links_all|-dvd-video -sort links.sort -hfs -hide-hfs *.TXT -hide-hfs TITLE.VOB
'
while IFS='|' read -r tag options; do
    [[ -z $tag ]] && continue
    read -ra opts <<<"${options//links.sort/$WORK/links.sort}"
    build_image "$tag" "$WORK/$tag.iso" -quiet "${opts[@]}" "$LINKS" || continue
    assert_status "$tag: status" 0
    rm -rf "$WORK/$tag.udf" "$WORK/$tag.iso9660"
    mkdir -p "$WORK/$tag.udf" "$WORK/$tag.iso9660"
    7zz x -tudf -y -o"$WORK/$tag.udf" -- "$WORK/$tag.iso" >/dev/null 2>&1
    status=$?
    # 7-Zip reports a header error on any UDF image with an HFS volume (the
    # files still extract): only the bytes are checked there.
    [[ $options == *-hfs* ]] || assert_eq "$tag: 7-Zip UDF extraction" 0 "$status"
    bsdtar -xf "$WORK/$tag.iso" -C "$WORK/$tag.iso9660" 2>/dev/null
    assert_eq "$tag: bsdtar extraction" 0 $?
    while IFS= read -r rel; do
        assert_same_bytes "$tag: 7-Zip $rel" "$LINKS/$rel" "$WORK/$tag.udf/$rel"
        assert_same_bytes "$tag: bsdtar $rel" "$LINKS/$rel" "$WORK/$tag.iso9660/$rel"
    done < <(cd "$LINKS" && find . -type f -printf '%P\n')
    rm -rf "$WORK/$tag.iso" "$WORK/$tag.udf" "$WORK/$tag.iso9660"
done <<<"$LINK_CASES"

# --- a file of 5 GiB beside the video ----------------------------------------
# At -iso-level 3 the file is two ISO9660 records and one UDF file entry;
# the title files keep their order and pads, and the file follows them.
begin_case "a file of 5 GiB beside the video"
BIG=$WORK/bigdvd
make_dvd "$BIG"
truncate -s $((5 << 30)) "$BIG/BIG.IMG"
printf 'end' | dd of="$BIG/BIG.IMG" bs=1 seek=$(((5 << 30) - 3)) conv=notrunc status=none
# Not built twice more for DISCPRESS_COMPARE_WITH: an earlier build leaves
# the file out.
if DISCPRESS_COMPARE_WITH='' build_image bigdvd "$WORK/bigdvd.iso" -quiet -dvd-video -iso-level 3 "$BIG"; then
    iso_walk "$WORK/bigdvd.iso" >"$WORK/bigdvd.walk"
    assert_not_contains "bigdvd: ISO9660 records" "$WORK/bigdvd.walk" "BAD"
    assert_eq "bigdvd: extents relative to VIDEO_TS.IFO" "$EXPECTED_OFFSETS" \
        "$(video_offsets "$WORK/bigdvd.walk")"
    ifo=$(awk -F'|' '$2 == "/VIDEO_TS/VIDEO_TS.IFO;1" { print $3 }' "$WORK/bigdvd.walk")
    assert_eq "bigdvd: two records after the video" \
        "$((ifo + 29)) 4294965248 $((ifo + 29 + 0x1FFFFF)) $(((5 << 30) - 0xFFFFF800))" \
        "$(awk -F'|' '$2 == "/BIG.IMG;1" { printf "%s%s %s", sep, $3, $4; sep = " " }' "$WORK/bigdvd.walk")"
    assert_eq "bigdvd: UDF size" "$((5 << 30))" \
        "$(7zz l -tudf -slt -- "$WORK/bigdvd.iso" 2>/dev/null | awk '/^Path = BIG.IMG$/ {on = 1} on && /^Size = / {print $3; exit}')"
    assert_eq "bigdvd: the file's end through UDF" "end" \
        "$(7zz e -tudf -so -- "$WORK/bigdvd.iso" BIG.IMG 2>/dev/null | tail -c 3)"
fi
rm -f "$WORK/bigdvd.iso"
rm -rf "$BIG"

e2e_finish
