#!/usr/bin/env bash
# Later sessions read by the Linux kernel (kread, mounted at the last
# session with sbsector) and by bsdtar: old entries whose Rock Ridge areas
# continue in "CE" areas (long names, long link targets) must come through
# whole, session after session, a long old name is replaced by a new file
# of that name rather than listed beside it, an old user file named
# TRANS.TBL stays, and an old Rock Ridge name that no reader may create
# ("/", NUL, "." or "..") is replaced by the ISO9660 name.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_kread
have bsdtar || skip_test "bsdtar is not installed"
have python3 || skip_test "python3 is not installed"

cd "$WORK" || exit 1

# add_session TAG MEDIUM PREVIOUS DIR: a Rock Ridge session of DIR over the
# sessions in MEDIUM (the last one starting at PREVIOUS), appended to it;
# START is its first sector.
add_session() {
    START=$(sector_count "$2")
    build_image "$1" "$1.iso" -R -M "$2" -C "$3,$START" "$4" &&
        dd if="$1.iso" of="$2" bs=$SECTOR seek="$START" conv=notrunc 2>/dev/null
}

# kernel_view TAG MEDIUM START: the kernel's manifest of the session at
# START, without the root line; its messages go to TAG.kread.err.
kernel_view() {
    "$KREAD" "$2" --mount-opts "sbsector=$3" --ignore dsize,dnlink 2>"$1.kread.err" |
        manifest_body >"$1.kread"
}


# bsdtar_view MEDIUM START OUT: extracts the last session through a copy of
# the medium whose sectors 16 and 17 hold that session's descriptors.
bsdtar_view() {
    cp "$1" "$1.view"
    dd if="$1" of="$1.view" bs=$SECTOR skip=$(($2 + 16)) seek=16 count=2 conv=notrunc 2>/dev/null
    mkdir -p "$3"
    bsdtar -xpf "$1.view" -C "$3" 2>"$3.err"
}

LONG=$(printf 'n%.0s' {1..200})
LONGDIR=$(printf 'd%.0s' {1..180})
TARGET=$(printf 'target_%.0s' {1..30})/end

begin_case "Rock Ridge continuations of earlier sessions"
mkdir -p s1 s2 s3 "s1/$LONGDIR"
printf 'long\n' >"s1/$LONG"
printf 'inner\n' >"s1/$LONGDIR/inner.txt"
ln -s "$TARGET" s1/link
printf 'two\n' >s2/two.txt
printf 'three\n' >s3/three.txt
build_image s1 medium.iso -R s1
add_session s2 medium.iso 0 s2
N1=$START
# A third session reads the areas the second one gathered.
add_session s3 medium.iso "$N1" s3
N2=$START

mkdir -p want2 want3
cp -a s1/. s2/. want2/
cp -a want2/. s3/. want3/
for session in 2 3; do
    if ((session == 2)); then start=$N1; else start=$N2; fi
    kernel_view "k$session" medium.iso "$start"
    assert_not_contains "session $session: kernel messages" "k$session.kread.err" "rock:"
    assert_same_text "session $session: kernel view" <(expected_manifest "want$session" dsize,dnlink) "k$session.kread"
done

begin_case "long old names meet their new namesakes"
# The name's first "NM" piece fills the record and the rest lies in the
# continuation: only the whole name matches the new file of that name, which
# then replaces the old one instead of standing beside it.
mkdir -p r1
printf '1\n' >"r1/$LONG"
printf 'short\n' >r1/short.txt
build_image r1 rmedium.iso -R r1
add_session r2 rmedium.iso 0 r1
R1=$START
kernel_view kr2 rmedium.iso "$R1"
assert_same_text "session 2 of the same tree: each name once" \
    <(expected_manifest r1 dsize,dnlink) kr2.kread
# A third session, with Joliet, over a changed file of the long name.
printf 'changed\n' >"r1/$LONG"
R2=$(sector_count rmedium.iso)
build_image r3 r3.iso -R -J -M rmedium.iso -C "$R1,$R2" r1 &&
    dd if=r3.iso of=rmedium.iso bs=$SECTOR seek="$R2" conv=notrunc 2>/dev/null
assert_not_contains "session 3 with Joliet" "$DP_ERR" "have the same"
kernel_view kr3 rmedium.iso "$R2"
assert_same_text "session 3: the new content, once" <(expected_manifest r1 dsize,dnlink) kr3.kread
"$KREAD" rmedium.iso --mount-opts "sbsector=$R2,norock" 2>kj3.kread.err | manifest_body >kj3.kread
assert_eq "session 3: the Joliet tree holds each file once" 2 "$(wc -l <kj3.kread)"

begin_case "a file named TRANS.TBL in a session without -T"
# It is no translation table: a later session that adds a name beside it,
# with -T or without, keeps it.
mkdir -p p1 p2 pwant
printf 'mine\n' >p1/TRANS.TBL
printf 'a\n' >p1/a.txt
printf 'new\n' >p2/new.txt
cp -a p1/. p2/. pwant/
for t in "" -T; do
    build_image "p1$t" "pmedium$t.iso" -R p1
    START=$(sector_count "pmedium$t.iso")
    build_image "p2$t" "p2$t.iso" -R $t -M "pmedium$t.iso" -C 0,"$START" p2 &&
        dd if="p2$t.iso" of="pmedium$t.iso" bs=$SECTOR seek="$START" conv=notrunc 2>/dev/null
    kernel_view "kp$t" "pmedium$t.iso" "$START"
    assert_same_text "session 2 ${t:-without -T}: kernel view" \
        <(expected_manifest pwant dsize,dnlink) "kp$t.kread"
done

begin_case "continuations of earlier sessions read by bsdtar"
# bsdtar reads in one pass and takes a "CE" of a regular file only when it
# lies after the file's directory and before the file's data. An old file's
# data lies before the new session's directories, so no place of its
# continuation suits bsdtar: it refuses the whole session. The
# continuations of directories and symbolic links are read.
mkdir -p t1/"$LONGDIR" t2
printf 'inner\n' >"t1/$LONGDIR/inner.txt"
ln -s "$TARGET" t1/link
printf 'two\n' >t2/two.txt
build_image t1 tmedium.iso -R t1
add_session t2 tmedium.iso 0 t2
bsdtar_view tmedium.iso "$START" xb
assert_same_bytes "bsdtar: file in a long-named directory" "t1/$LONGDIR/inner.txt" \
    "xb/$LONGDIR/inner.txt"
assert_eq "bsdtar: long link target" "$TARGET" "$(readlink xb/link)"
assert_same_bytes "bsdtar: new file" t2/two.txt xb/two.txt
assert_empty_file "bsdtar: no complaint" xb.err
mkdir -p t3
printf 'long\n' >"t3/$LONG"
build_image t3 lmedium.iso -R t3
add_session t4 lmedium.iso 0 t2
if bsdtar_view lmedium.iso "$START" xl; then
    fail "bsdtar read a session with an old file's continuation; the manual says it does not"
else
    pass_check
fi
assert_contains "bsdtar: its complaint" xl.err 'Invalid parameter in SUSP "CE" extension'

begin_case "damaged Rock Ridge names in an earlier session"
# Each file's "NM" is patched to a name of the same length that no reader
# may create.
mkdir -p b1 b2
printf 'passwd\n' >b1/xxxxxxxxxxxxxxxx
printf 'slash\n' >b1/aaa
printf 'nul\n' >b1/bbb
printf 'dot\n' >b1/c
printf 'dotdot\n' >b1/dd
printf 'fine\n' >b1/fine.txt
printf 'new\n' >b2/new.txt
build_image b1 bmedium.iso -R b1
python3 - bmedium.iso <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
patches = {b"xxxxxxxxxxxxxxxx": b"../../etc/passwd", b"aaa": b"a/a", b"bbb": b"b\0b",
           b"c": b".", b"dd": b".."}
for old, new in patches.items():
    # "NM", length, version 1, flags 0, then the name.
    entry = b"NM" + bytes([5 + len(old), 1, 0]) + old
    at = data.find(entry)
    assert at >= 0 and data.find(entry, at + 1) < 0, old
    data[at + 5:at + 5 + len(old)] = new
open(path, "wb").write(data)
PY
add_session b2 bmedium.iso 0 b2
for id in XXXXXXXX AAA BBB C DD; do
    assert_contains "warning for $id" "$DP_ERR" \
        "Previous session entry '$id.;1' has a damaged Rock Ridge name; its ISO9660 name is used."
done
assert_not_contains "the sound name" "$DP_ERR" "FINE"
if grep -qaF '../../etc/passwd' b2.iso; then fail "the damaged name went into session 2"; else
    pass_check; fi
kernel_view kb bmedium.iso "$START"
# Without "NM" the kernel shows the ISO9660 names, in lower case.
mkdir -p bwant
cp -a b1/fine.txt b2/new.txt bwant/
cp -a b1/xxxxxxxxxxxxxxxx bwant/xxxxxxxx
for f in aaa bbb c dd; do cp -a "b1/$f" "bwant/$f"; done
assert_same_text "kernel view" <(expected_manifest bwant dsize,dnlink) kb.kread

e2e_finish
