#!/usr/bin/env bash
# Multisession: a second session appended to an image file. Session 2 is
# numbered from the end of session 1 (-C 0,N), and the medium is session 1
# followed by session 2 at sector N. The readers look at sector 16 only, so
# they read the last session through a view of the medium whose sectors 16
# and 17 hold session 2's descriptors (what a drive's table of contents
# gives a multisession reader). Old files must read from their old extents,
# a replaced file shows its new content, Rock Ridge names and modes survive.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have iso-info && have iso-read && have 7zz && have bsdtar || skip_test "readers missing"

cd "$WORK" || exit 1
mkdir -p d1/sub d2/sub
printf 'one\n' >d1/a.txt
printf 'bee\n' >d1/b.txt
printf 'deep\n' >d1/sub/c.txt
printf 'long name\n' >d1/Long_Mixed_Name.text
chmod 0640 d1/b.txt
printf 'replaced in two\n' >d2/a.txt
printf 'new\n' >d2/new.txt
printf 'new in sub\n' >d2/sub/d.txt

begin_case "session 1 and the numbers of session 2"
build_image s1 s1.iso -R d1
N=$(sector_count s1.iso)
run_dp size -quiet -print-size -R -M s1.iso -C 0,"$N" d2
assert_status "-print-size with -C" 0
# The new session only: its size is that of a standalone image of the
# merged tree minus the old file data, far below N + that size.
size2=$(cat "$DP_OUT")
((size2 > 0 && size2 < N + 16)) && pass_check || fail "-print-size printed '$size2'"

begin_case "session 2 merged with session 1"
run_dp s2 -R -M s1.iso -C 0,"$N" -o s2.iso d2
assert_status "second session" 0
assert_contains "extensions of the old root" "$DP_ERR" "Rock Ridge signatures found"
assert_eq "session 2 is as large as -print-size said" "$size2" "$(sector_count s2.iso)"
assert_eq "session 2's descriptor" "CD001" "$(read_text s2.iso $((16 * SECTOR + 1)) 5)"
cp s1.iso medium.iso
dd if=s2.iso of=medium.iso bs=$SECTOR seek="$N" conv=notrunc 2>/dev/null
cp medium.iso view.iso
dd if=medium.iso of=view.iso bs=$SECTOR skip=$((N + 16)) seek=16 count=2 conv=notrunc 2>/dev/null
root2=$(pvd_field view.iso extent)
((root2 >= N)) && pass_check || fail "session 2's root at $root2, below $N"

begin_case "the last session read by iso-info and iso-read"
cat >expected.list <<'LIST'
d|/sub
f|/Long_Mixed_Name.text
f|/a.txt
f|/b.txt
f|/new.txt
f|/sub/c.txt
f|/sub/d.txt
LIST
iso-info --no-header -l view.iso >isoinfo.long 2>&1
# Rock Ridge modes lead each line: the kind is the mode's first letter.
awk '/^\/.*:$/ { dir = substr($0, 1, length($0) - 1); next }
     /\[LSN/ { name = $NF; if (name != "." && name != "..")
                print (substr($1, 1, 1) == "d" ? "d" : "f") "|" dir name }' isoinfo.long |
    LC_ALL=C sort >isoinfo.list
assert_same_text "iso-info tree" expected.list isoinfo.list
# Old data stays below N, new data lies in session 2.
lsn_of() {
    awk -v n="$1" '$NF == n && /LSN/ { sub(/.*\[LSN */, ""); sub(/\].*/, ""); print; exit }' isoinfo.long
}
for f in b.txt c.txt Long_Mixed_Name.text; do
    l=$(lsn_of "$f")
    ((l > 0 && l < N)) && pass_check || fail "$f at LSN '$l', expected an old extent below $N"
done
for f in a.txt new.txt d.txt; do
    l=$(lsn_of "$f")
    ((l >= N)) && pass_check || fail "$f at LSN '$l', expected the new session"
done
for f in a.txt b.txt new.txt sub/c.txt sub/d.txt Long_Mixed_Name.text; do
    src=d1/$f
    [[ -e d2/$f ]] && src=d2/$f
    rm -f out.bin
    iso-read -i view.iso -e "/$f" -o out.bin >/dev/null 2>&1
    assert_same_bytes "iso-read /$f" "$src" out.bin
done
assert_contains "old mode kept" isoinfo.long "-rw-r-----"

begin_case "the last session read by 7-Zip and bsdtar"
list_7zz view.iso >7zz.list
assert_same_text "7-Zip tree" expected.list 7zz.list
extract_7zz view.iso x7
for f in a.txt b.txt new.txt sub/c.txt sub/d.txt Long_Mixed_Name.text; do
    src=d1/$f
    [[ -e d2/$f ]] && src=d2/$f
    assert_same_bytes "7-Zip $f" "$src" "x7/$f"
done
# libarchive checks every extent against the volume space size, which
# therefore covers the whole medium up to the end of session 2.
assert_eq "volume space size of session 2" "$(sector_count medium.iso)" \
    "$(pvd_field view.iso space_size)"
mkdir -p xb
bsdtar -xpf view.iso -C xb 2>bsdtar.err
for f in a.txt b.txt new.txt sub/c.txt sub/d.txt Long_Mixed_Name.text; do
    src=d1/$f
    [[ -e d2/$f ]] && src=d2/$f
    assert_same_bytes "bsdtar $f" "$src" "xb/$f"
done
assert_eq "Rock Ridge mode through bsdtar" "640" "$(stat -c %a xb/b.txt 2>/dev/null)"

# last_view MEDIUM START VIEW: a copy of MEDIUM whose sectors 16 and 17
# hold the descriptors of the session at START.
last_view() {
    cp "$1" "$3"
    dd if="$1" of="$3" bs=$SECTOR skip=$(($2 + 16)) seek=16 count=2 conv=notrunc 2>/dev/null
}

begin_case "translation tables across sessions"
# A file named TRANS.TBL in a session made without -T is a file like any
# other: it stays when a later session adds names to its directory, with
# -T (which then makes no table, the name being taken) and without.
mkdir -p u1 u2
printf 'mine\n' >u1/TRANS.TBL
printf 'a\n' >u1/a.txt
printf 'new\n' >u2/new.txt
build_image u1 u1.iso -R u1
U=$(sector_count u1.iso)
for t in "" -T; do
    build_image "u2$t" "u2$t.iso" -R $t -M u1.iso -C 0,"$U" u2
    cat u1.iso "u2$t.iso" >"umedium$t.iso"
    last_view "umedium$t.iso" "$U" "uview$t.iso"
    rm -f out.bin
    iso-read -i "uview$t.iso" -e /TRANS.TBL -o out.bin >/dev/null 2>&1
    assert_same_bytes "the old user file named TRANS.TBL, session 2 ${t:-without -T}" u1/TRANS.TBL out.bin
    extract_7zz "uview$t.iso" "u7$t"
    assert_same_bytes "7-Zip: the old TRANS.TBL ${t:-without -T}" u1/TRANS.TBL "u7$t/TRANS.TBL"
    assert_same_bytes "7-Zip: the new file ${t:-without -T}" u2/new.txt "u7$t/new.txt"
done
# Tables a session made with -T are that session's: a directory that gets
# a new name gets a new table (listing the old long names with the new
# ones), one that does not keeps its old table.
mkdir -p v1/kept v2
printf 'long\n' >v1/Long_File_Name.text
printf 'kept\n' >v1/kept/Another_Long_Name.text
printf 'new\n' >v2/Second_Long_Name.text
build_image v1 v1.iso -T v1
V=$(sector_count v1.iso)
build_image v2 v2.iso -T -M v1.iso -C 0,"$V" v2
cat v1.iso v2.iso >vmedium.iso
last_view vmedium.iso "$V" vview.iso
extract_7zz vview.iso v7
# Each line: type, ISO9660 name padded with blanks, a tab, the long name.
assert_eq "the root's new table" "$(printf 'F LONG_FIL.TEX;1\tLong_File_Name.text\nF SECOND_L.TEX;1\tSecond_Long_Name.text')" \
    "$(sed -e 's/ *\t/\t/' v7/TRANS.TBL | grep -a '^F')"
extract_7zz v1.iso v7old
assert_same_bytes "the old table of a directory with old names only" v7old/KEPT/TRANS.TBL \
    v7/KEPT/TRANS.TBL
kept=$(iso-info --no-header -l vview.iso 2>/dev/null |
    awk '/^\/.*:$/ { dir = $0; next } dir == "/kept/:" && $NF == "trans.tbl" {
        sub(/.*\[LSN */, ""); sub(/\].*/, ""); print; exit }')
((kept > 0 && kept < V)) && pass_check || fail "the kept table at LSN '$kept', expected below $V"

begin_case "-check-session"
run_dp check -check-session s1.iso
assert_status "-check-session on a sound image" 0
run_dp check2 -check-session s2.iso -C 0,"$N"
assert_status "-check-session of session 1 through session 2's numbers" 255

begin_case "damaged previous sessions"
head -c $((20 * SECTOR)) s1.iso >short.iso
run_dp short -R -M short.iso -C 0,"$N" -o bad.iso d2
assert_status "truncated image" 255
assert_contains "truncated image message" "$DP_ERR" "Read error on old image"
# The third record of the old root gets a length byte too small for a record.
cp s1.iso garbled.iso
root1=$(pvd_field s1.iso extent)
first=$(iso_records s1.iso | awk -F'|' '$1 == "/." { print $2 }')
second=$(iso_records s1.iso | awk -F'|' '$1 == "/.." { print $2 }')
printf '\x14' | dd of=garbled.iso bs=1 seek=$((root1 * SECTOR + first + second)) conv=notrunc 2>/dev/null
run_dp garbled -R -M garbled.iso -C 0,"$N" -o bad.iso d2
assert_status "garbled directory" 255
assert_contains "garbled directory message" "$DP_ERR" "Damaged directory in previous session at sector $root1"
run_dp missing -R -M nonexistent.iso -C 0,"$N" -o bad.iso d2
assert_contains "missing image" "$DP_ERR" "Unable to open previous session image nonexistent.iso"
[[ $DP_STATUS != 0 ]] && pass_check || fail "missing image exits 0"
run_dp comma -R -M s1.iso -C "$N" -o bad.iso d2
assert_contains "-C without comma" "$DP_ERR" "Malformed burnkit parameters"
run_dp nopvd -R -M s1.iso -C 17,"$N" -o bad.iso d2
assert_contains "no descriptor within 100 sectors" "$DP_ERR" "Unable to find previous session PVD s1.iso"

begin_case "old relocated directories follow to their new places"
mkdir -p deep1/l1/l2/l3/l4/l5/l6/l7/l8/l9 deep2
printf 'bottom\n' >deep1/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt
printf 'later\n' >deep2/later.txt
build_image ds1 ds1.iso -R deep1
DN=$(sector_count ds1.iso)
run_dp ds2 -R -M ds1.iso -C 0,"$DN" -o ds2.iso deep2
assert_status "session 2 over a relocated tree" 0
cp ds1.iso dmedium.iso
dd if=ds2.iso of=dmedium.iso bs=$SECTOR seek="$DN" conv=notrunc 2>/dev/null
dd if=dmedium.iso of=dmedium.iso bs=$SECTOR skip=$((DN + 16)) seek=16 count=2 conv=notrunc 2>/dev/null
mkdir -p xd
bsdtar -xpf dmedium.iso -C xd 2>bsdtar-deep.err
# bsdtar follows "CL" and "RE": the moved directory must be found through
# session 2's own directories, at its original path.
assert_same_bytes "deep file at its original path" \
    deep1/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt xd/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt
assert_same_bytes "new file of session 2" deep2/later.txt xd/later.txt
[[ ! -e xd/rr_moved ]] && pass_check || fail "rr_moved shown by a Rock Ridge reader"

e2e_finish
