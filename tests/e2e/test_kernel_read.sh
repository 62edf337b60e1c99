#!/usr/bin/env bash
# The Linux kernel as the reader: images of each file system discpress
# writes (Rock Ridge, Joliet, plain ISO9660, UDF, an ISO9660/HFS hybrid, a
# second session) are mounted by the kernel's own drivers through kread, and
# what the kernel sees is diffed against the source tree (kmanifest), with
# only the fields left out that the file system cannot hold and, for the
# views without Rock Ridge, the names transformed as that view records
# them.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have python3 || skip_test "python3 not installed"
need_kread
# HFS records local time; the kernel reads it at UTC.
export TZ=UTC
ROOT=0
[[ $(id -u) == 0 ]] && ROOT=1

# stamp_tree DIR: gives every entry below DIR its own modification time (an
# hour apart, in path order), symbolic links included, so that a time taken
# from the wrong entry shows.
stamp_tree() {
    local t=1000000000 p
    while IFS= read -r -d '' p; do
        touch -h -d "@$t" "$p"
        t=$((t + 3600))
    done < <(find "$1" -mindepth 1 -print0 | LC_ALL=C sort -z)
}

# rename_tree DIR PYTHON_EXPRESSION: renames every entry below DIR to the
# value of the expression for its name `n`, keeping every time.
rename_tree() {
    python3 - "$1" "$2" <<'PY'
import os, sys
root, expression = sys.argv[1], sys.argv[2]
for top, dirs, files in os.walk(root, topdown=False):
    st = os.stat(top)
    for n in dirs + files:
        new = eval(expression, {"n": n})
        if new != n:
            os.rename(os.path.join(top, n), os.path.join(top, new))
    os.utime(top, ns=(st.st_atime_ns, st.st_mtime_ns))
PY
}

# --- the trees and images --------------------------------------------------

begin_case "Rock Ridge: every kind of file, modes, owners, links, depth"
RR=$WORK/rr
mkdir -p "$RR/dir/empty" "$RR/deep/1/2/3/4/5/6/7/8/9/10" "$RR/sticky"
random_file "$RR/dir/one" 1
random_file "$RR/dir/sector" 2048
random_file "$RR/dir/big" 100000
: >"$RR/dir/zero"
echo leaf >"$RR/deep/1/2/3/4/5/6/7/8/9/10/leaf"
echo mid >"$RR/deep/1/2/3/4/5/6/7/mid"
# The kernel shows Rock Ridge names up to 253 bytes (it drops the rest of
# longer ones), so this is the longest name it can check.
echo long >"$RR/$(printf 'n%.0s' {1..249}).txt"
echo utf8 >"$RR/Grüße, $(printf 'ü%.0s' {1..60})"
echo "with space" >"$RR/a name with spaces"
echo twice >"$RR/linked"
ln "$RR/linked" "$RR/dir/linked-again"
ln "$RR/linked" "$RR/deep/1/linked-third"
ln -s dir/one "$RR/to-file"
ln -s dir "$RR/to-dir"
ln -s /nowhere/at/all "$RR/dangling"
ln -s "$(printf 't%.0s' {1..300})" "$RR/long-target"
mkfifo "$RR/fifo"
echo s >"$RR/setuid" && chmod 4755 "$RR/setuid"
echo g >"$RR/setgid" && chmod 2710 "$RR/setgid"
chmod 1777 "$RR/sticky"
echo p >"$RR/private" && chmod 0600 "$RR/private"
mkdir -p "$RR/locked" && chmod 0500 "$RR/locked"
# Far below the directories the scan keeps open (it reaches these by their
# whole paths): the same kinds of objects again.
FAR=$RR/far$(printf '/l%.0s' {1..70})
mkdir -p "$FAR/locked"
echo bottom >"$FAR/file"
ln "$RR/linked" "$FAR/linked-fourth"
ln -s ../../l "$FAR/up"
ln -s /nowhere/either "$FAR/dangling"
mkfifo "$FAR/fifo"
chmod 0500 "$FAR/locked"
if ((ROOT)); then
    mknod "$RR/char" c 1 3
    mknod "$RR/block" b 7 0
    chown 1234:5678 "$RR/private"
    chown -h 42:43 "$RR/to-file"
    chown 99:100 "$RR/dir"
fi
stamp_tree "$RR"
build_image rr "$WORK/rr.iso" -R "$RR"
kread_start rr "$WORK/rr.iso" --fs iso9660 --ignore dsize

begin_case "Joliet (read with norock) and plain ISO9660 names"
JO=$WORK/joliet
mkdir -p "$JO/Docs/Sub dir" "$JO/deep/1/2/3/4/5/6/7/8/9"
echo a >"$JO/Mixed Case Name.txt"
echo b >"$JO/Grüße € ✓.txt"
echo c >"$JO/$(printf 'L%.0s' {1..70}).data"
echo d >"$JO/Docs/Sub dir/x"
echo e >"$JO/deep/1/2/3/4/5/6/7/8/9/leaf"
echo f >"$JO/$(printf 'é%.0s' {1..64})"
stamp_tree "$JO"
# Rock Ridge is on too, so norock is what makes the kernel take Joliet.
build_image joliet "$WORK/joliet.iso" -R -J "$JO"
kread_start joliet "$WORK/joliet.iso" --fs iso9660 --mount-opts norock \
    --ignore mode,uid,gid,dsize,dnlink

begin_case "plain ISO9660 level 1, read with the default name mapping"
PL=$WORK/plain
mkdir -p "$PL/docs/sub/inner"
# source name|the name the kernel shows for it (8.3, lower case)
PLAIN_NAMES=$WORK/plain.names
cat >"$PLAIN_NAMES" <<'NAMES'
readme.txt|readme.txt
UPPER.TXT|upper.txt
longfilename.txt|longfile.txt
page.html|page.htm
a-b.txt|a_b.txt
two words.c|two_word.c
noext|noext
docs/sub/inner/f.bin|docs/sub/inner/f.bin
NAMES
while IFS='|' read -r src _; do
    echo "$src" >"$PL/$src"
done <"$PLAIN_NAMES"
stamp_tree "$PL"
build_image plain "$WORK/plain.iso" "$PL"
kread_start plain "$WORK/plain.iso" --fs iso9660 --ignore mode,uid,gid,dsize,dnlink

begin_case "UDF"
UD=$WORK/udf
mkdir -p "$UD/Docs/deep/1/2/3/4/5/6/7/8/9/10/11" "$UD/empty dir"
random_file "$UD/Docs/big" 300000
: >"$UD/zero"
echo u >"$UD/Grüße € ✓.txt"
echo v >"$UD/Docs/deep/1/2/3/4/5/6/7/8/9/10/11/leaf"
echo w >"$UD/$(printf 'U%.0s' {1..60}).txt"
echo x >"$UD/Mixed Case.Name.with.dots"
stamp_tree "$UD"
build_image udf "$WORK/udf.iso" -R -udf "$UD"
kread_start udf "$WORK/udf.iso" --fs udf --ignore mode,uid,gid,dsize

begin_case "ISO9660/HFS hybrid: the kernel's three views of one image"
HY=$WORK/hybrid
mkdir -p "$HY/Folder/Inner" "$HY/empty"
random_file "$HY/Folder/data.bin" 70000
echo "read me" >"$HY/Read Me"
echo inner >"$HY/Folder/Inner/note.txt"
: >"$HY/zero"
stamp_tree "$HY"
build_image hybrid "$WORK/hybrid.iso" -R -J -hfs "$HY"
kread_start hybrid-hfs "$WORK/hybrid.iso" --fs hfs \
    --mount-opts codepage=macroman,iocharset=utf8 --ignore mode,uid,gid,dsize,dnlink
kread_start hybrid-rr "$WORK/hybrid.iso" --fs iso9660 --ignore dsize
kread_start hybrid-joliet "$WORK/hybrid.iso" --fs iso9660 --mount-opts norock \
    --ignore mode,uid,gid,dsize,dnlink

begin_case "two sessions"
S1=$WORK/session1
S2=$WORK/session2
mkdir -p "$S1/keep/sub" "$S2/keep/sub" "$S2/added"
echo old >"$S1/replaced"
echo kept >"$S1/keep/sub/kept"
echo alsokept >"$S1/only-old" && chmod 0640 "$S1/only-old"
ln -s keep/sub/kept "$S1/old-link"
echo new >"$S2/replaced"
echo added >"$S2/added/file"
echo sub >"$S2/keep/sub/new"
stamp_tree "$S1"
touch -d @1500000000 "$S2/replaced" "$S2/added/file" "$S2/keep/sub/new"
build_image s1 "$WORK/s1.iso" -R "$S1"
N=$(sector_count "$WORK/s1.iso")
build_image s2 "$WORK/s2.iso" -R -M "$WORK/s1.iso" -C 0,"$N" "$S2"
cp "$WORK/s1.iso" "$WORK/medium.iso"
dd if="$WORK/s2.iso" of="$WORK/medium.iso" bs=$SECTOR seek="$N" conv=notrunc 2>/dev/null
kread_start session2 "$WORK/medium.iso" --fs iso9660 --mount-opts sbsector="$N" --ignore dsize
kread_start session1 "$WORK/medium.iso" --fs iso9660 --ignore dsize

kread_wait

# --- what the kernel sees ----------------------------------------------------

begin_case "the kernel's Rock Ridge view"
# The relocation directory is a plain directory of the image; the
# directories relocated into it are shown at their places only.
expected_manifest "$RR" dsize >"$WORK/rr.want"
assert_kread "Rock Ridge tree" rr "$WORK/rr.want" '/ rr_moved$/d'
assert_contains "relocated directories leave rr_moved empty" "$WORK/rr.kread.body" " rr_moved"
assert_not_contains "nothing else under rr_moved" "$WORK/rr.kread.body" " rr_moved/"
if ((!ROOT)); then
    echo "(not root: no device files or owners in the Rock Ridge tree)"
fi

begin_case "the kernel's Joliet view"
# Joliet holds up to 64 UTF-16 units of each name.
jview=$WORK/joliet_view
cp -a "$JO" "$jview"
rename_tree "$jview" 'n.encode("utf-16-be")[:128].decode("utf-16-be")'
expected_manifest "$jview" mode,uid,gid,dsize,dnlink >"$WORK/joliet.want"
assert_kread "Joliet tree" joliet "$WORK/joliet.want"

begin_case "the kernel's plain ISO9660 view"
pview=$WORK/plain_view
mkdir -p "$pview"
cp -a "$PL/." "$pview"
while IFS='|' read -r src shown; do
    [[ $src == "$shown" ]] || mv "$pview/$src" "$pview/$shown"
    touch -h -d "@$(stat -c %Y "$PL/$src")" "$pview/$shown"
done <"$PLAIN_NAMES"
expected_manifest "$pview" mode,uid,gid,dsize,dnlink >"$WORK/plain.want"
assert_kread "plain tree" plain "$WORK/plain.want"

begin_case "the kernel's UDF view"
# UDF records fixed permissions and no owners here.
expected_manifest "$UD" mode,uid,gid,dsize >"$WORK/udf.want"
assert_kread "UDF tree" udf "$WORK/udf.want"

begin_case "the kernel's views of the hybrid"
expected_manifest "$HY" dsize >"$WORK/hybrid-rr.want"
assert_kread "Rock Ridge view" hybrid-rr "$WORK/hybrid-rr.want"
expected_manifest "$HY" mode,uid,gid,dsize,dnlink >"$WORK/hybrid-joliet.want"
assert_kread "Joliet view" hybrid-joliet "$WORK/hybrid-joliet.want"
# HFS: modes and owners come from the mount; every folder, also one that
# holds folders, shows its source's date.
expected_manifest "$HY" mode,uid,gid,dsize,dnlink >"$WORK/hybrid-hfs.want"
assert_kread "HFS view" hybrid-hfs "$WORK/hybrid-hfs.want" '/ Desktop D[BF]$/d'

begin_case "the kernel's view of each session"
merged=$WORK/merged
cp -a "$S1" "$merged"
cp -a "$S2/." "$merged"
# The new session's directories are those of the second tree; files and
# links of the first keep what the first session recorded.
expected_manifest "$merged" dsize >"$WORK/session2.want"
assert_kread "the second session through sbsector=$N" session2 "$WORK/session2.want"
expected_manifest "$S1" dsize >"$WORK/session1.want"
assert_kread "the first session, still whole" session1 "$WORK/session1.want"

e2e_finish
