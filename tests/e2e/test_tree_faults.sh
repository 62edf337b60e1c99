#!/usr/bin/env bash
# Trees that once gave wrong images or stopped the run: names that readers
# show alike, ";" kept in names, a directory too deep to be read, trees
# thousands of levels deep, the output image inside a source tree, hard
# links when files are placed again, one source directory reached at two
# places of the image, hidden directories that are not read, and path
# specifications that cannot be read. Images are read back with independent
# readers (the kernel through kread, 7-Zip, bsdtar) and compared with the
# source tree, with exact bytes where the layout is fixed.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

have 7zz || skip_test "7zz is not installed"
have bsdtar || skip_test "bsdtar is not installed"
have python3 || skip_test "python3 is not installed"
# The superuser reads every source: some cases run as an ordinary user.
((EUID != 0)) || have setpriv || skip_test "setpriv is not installed"
KREAD=$(cd "$(dirname "$0")" && pwd)/../../../shared/tools/kread/kread
[[ -x $KREAD ]] || KREAD=$(command -v kread || true)
[[ -n $KREAD && -x $KREAD ]] || skip_test "kread is not available"
KMANIFEST=$(dirname "$KREAD")/kmanifest
[[ -x $KMANIFEST ]] || skip_test "kmanifest is not beside kread"

# md5 sums of every regular file below a directory, sorted.
content_sums() {
    (cd "$1" && find . -type f -exec md5sum {} + | awk '{ print $1 }' | LC_ALL=C sort)
}

# kernel_manifest IMAGE OUT [kread options]: the kernel's view of IMAGE.
kernel_manifest() {
    local image=$1 out=$2
    shift 2
    if ! "$KREAD" "$image" "$@" >"$out.raw" 2>"$out.err"; then
        fail "kread $image: status $?: $(tail -n 5 "$out.err")"
        : >"$out"
        return 1
    fi
    sed -n '/^=== manifest begin ===$/,/^=== manifest end ===$/p' "$out.raw" | sed '1d;$d' >"$out"
}

# check_readers TAG IMAGE SRC: every reader lists each name once and holds
# the bytes of every source file.
check_readers() {
    local tag=$1 image=$2 src=$3 want reader
    want=$(content_sums "$src")
    for reader in 7zz bsdtar; do
        local listed="$WORK/$tag.$reader.list"
        "list_$reader" "$image" >"$listed"
        assert_eq "$tag: $reader lists no name twice" "" "$(cut -d'|' -f2 "$listed" | uniq -d)"
        rm -rf "$WORK/$tag.$reader.x"
        "extract_$reader" "$image" "$WORK/$tag.$reader.x"
        assert_eq "$tag: $reader extracts every file's bytes" "$want" \
            "$(content_sums "$WORK/$tag.$reader.x")"
    done
}

# --- names that differ only by a file's final "." -------------------------
begin_case "file and directory named alike"
SRC=$WORK/dots
mkdir -p "$SRC/my docs" "$SRC/sub/notes"
echo "inside the directory" >"$SRC/my docs/inner"
echo "the file my_docs" >"$SRC/my_docs"
echo "inside notes" >"$SRC/sub/notes/n"
echo "the file NOTES" >"$SRC/sub/NOTES"
build_image dots "$WORK/dots.iso" "$SRC"
check_readers dots "$WORK/dots.iso" "$SRC"
if kernel_manifest "$WORK/dots.iso" "$WORK/dots.kernel"; then
    assert_eq "dots: the kernel shows no name twice" "" \
        "$(awk '{ print $NF }' "$WORK/dots.kernel" | LC_ALL=C sort | uniq -d)"
    assert_eq "dots: the kernel reads every file's bytes" "$(content_sums "$SRC")" \
        "$(awk '$1 == "f" { print $7 }' "$WORK/dots.kernel" | LC_ALL=C sort)"
fi

# --- ";" inside names with -relaxed-filenames ------------------------------
begin_case "semicolons kept in names"
SRC=$WORK/semi
mkdir -p "$SRC"
echo a >"$SRC/x;a"
echo b >"$SRC/x;b"
echo c >"$SRC/y;c"
echo C >"$SRC/Y;C"
build_image semi "$WORK/semi.iso" -relaxed-filenames "$SRC"
assert_not_contains "semi: no naming failure" "$DP_ERR" "Unable to generate unique name"
iso_walk "$WORK/semi.iso" | cut -d'|' -f1,2 | LC_ALL=C sort >"$WORK/semi.walk"
assert_same_text "semi: identifiers" <(printf '%s\n' 'f|/X;A.;1' 'f|/X;B.;1' 'f|/Y;C.;1' \
    'f|/Y;C000.;1' | LC_ALL=C sort) "$WORK/semi.walk"
check_readers semi "$WORK/semi.iso" "$SRC"

# --- a directory too deep to be read ----------------------------------------
# Without Rock Ridge the directory at depth 7 is recorded but left empty;
# its ".." must lead to its parent, not to itself.
begin_case "too deep without Rock Ridge"
hex32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }
hex32be() { printf '%02x%02x%02x%02x' $(($1 >> 24)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
mkdir -p "$WORK/deep7/1/2/3/4/5/6/7"
echo "left out" >"$WORK/deep7/1/2/3/4/5/6/7/f"
build_image deep7 "$WORK/deep7.iso" "$WORK/deep7"
assert_contains "deep7: the directory is named too deep" "$DP_ERR" "Directories too deep for '$WORK/deep7/1/2/3/4/5/6/7' (7) max is 6"
iso_walk "$WORK/deep7.iso" >"$WORK/deep7.walk"
parent=$(awk -F'|' '$2 == "/1/2/3/4/5/6" { print $3 }' "$WORK/deep7.walk")
deep=$(awk -F'|' '$2 == "/1/2/3/4/5/6/7" { print $3 }' "$WORK/deep7.walk")
# "." (34 bytes) then "..": length 34, extent and size 2048 both-endian,
# the date (skipped), flags "directory", unit and gap 0, volume 1, the
# identifier 0x01.
dotdot=$(read_hex "$WORK/deep7.iso" $((deep * SECTOR + 34)) 34)
assert_eq "deep7: \"..\" record of /1/2/3/4/5/6/7 (date left out)" \
    "2200$(hex32 "$parent")$(hex32be "$parent")$(hex32 2048)$(hex32be 2048)|0200000100000101" \
    "${dotdot:0:36}|${dotdot:50:16}"
assert_eq "deep7: \".\" record leads to the directory itself" \
    "$(hex32 "$deep")$(hex32be "$deep")" "$(read_hex "$WORK/deep7.iso" $((deep * SECTOR + 2)) 8)"
assert_eq "deep7: nothing recorded below depth 7" "" \
    "$(grep -F '/1/2/3/4/5/6/7/' "$WORK/deep7.walk")"

# --- trees far deeper than eight levels --------------------------------------
# 1,800 levels of "d" (paths of about 3,600 bytes) under every depth
# setting: the default records eight levels, -R moves every level below the
# limit to rr_moved, -D records them all. One more level than a path can
# hold stops the run with the path named.
begin_case "very deep trees"
# make_deep ROOT LEVELS: LEVELS nested directories "d", a file "f" with the
# text "bottom" in the last; built relative to each level, so that the
# paths may pass the system's limit.
make_deep() {
    python3 - "$1" "$2" <<'PY'
import os, sys
root, levels = sys.argv[1], int(sys.argv[2])
os.mkdir(root)
fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(levels):
    os.mkdir("d", dir_fd=fd)
    deeper = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = deeper
f = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.write(f, b"bottom\n")
PY
}
DEEP_LEVELS=1800
make_deep "$WORK/deep" $DEEP_LEVELS
# With -R the levels from 8 on move, every sixth one (a moved directory
# lies at depth 2); the moved copies, all "D" in rr_moved, are renamed
# D000, D001, ... but one.
MOVED=$(((DEEP_LEVELS - 7 + 5) / 6))
# tag | options | ISO9660 path table bytes: 10 for the root and for each
# directory "D", 12 for a renamed one, 16 for RR_MOVED
DEEP_CASES="
deep_plain||$((10 + 7 * 10))
deep_rr|-R|$((10 + 16 + DEEP_LEVELS * 10 + (MOVED - 1) * 2))
deep_rr_joliet|-R -J|$((10 + 16 + DEEP_LEVELS * 10 + (MOVED - 1) * 2))
deep_all|-D|$((10 + DEEP_LEVELS * 10))
deep_all_rr|-D -R -J -udf -T|$((10 + DEEP_LEVELS * 10))
"
while IFS='|' read -r tag options bytes; do
    [[ -z $tag ]] && continue
    read -ra opts <<<"$options"
    build_image "$tag" "$WORK/$tag.iso" -quiet "${opts[@]}" "$WORK/deep" || continue
    assert_eq "$tag: path table size" "$bytes" "$(read_both32 "$WORK/$tag.iso" $((16 * SECTOR + 132)))"
    rm -f "$WORK/$tag.iso"
done <<<"$DEEP_CASES"
# With -R alone 7-Zip reads the moved directories back and finds the file.
build_image deep_7zz "$WORK/deep_7zz.iso" -quiet -R "$WORK/deep"
bottom=$(7zz l -slt -ba "$WORK/deep_7zz.iso" | awk '/^Path = /{ p = substr($0, 8) } /^Size = /{ if ($3 > 0) print p }')
assert_eq "deep_7zz: the only file with data, moved" "rr_moved/ /f" "${bottom:0:9} ${bottom: -2}"
assert_eq "deep_7zz: its bytes" "bottom" "$(7zz x -so "$WORK/deep_7zz.iso" "$bottom" 2>/dev/null)"
rm -f "$WORK/deep_7zz.iso"
# The longest path that fits is 4095 bytes and its NUL: the last level's
# ".." no longer fits.
make_deep "$WORK/too_deep" 2046
run_dp too_deep -o "$WORK/too_deep.iso" -quiet -D "$WORK/too_deep"
assert_status "too_deep: stops" 255
assert_contains "too_deep: names the path" "$DP_ERR" "too long."
assert_contains "too_deep: fatal message" "$DP_ERR" "Overflow of stat buffer"
python3 -c 'import shutil, sys; shutil.rmtree(sys.argv[1])' "$WORK/too_deep" 2>/dev/null

# --- the output image inside a source tree ----------------------------------
# From the second run on the image is in the tree it is built from: it is
# left out (with a note), not copied while it is being rewritten.
begin_case "output image inside the source tree"
SRC=$WORK/inside
mkdir -p "$SRC/sub"
random_file "$SRC/a.bin" 3000
random_file "$SRC/sub/b.bin" 5000
cp -r "$SRC" "$WORK/inside.expected"
build_image inside1 "$SRC/out.iso" "$SRC"
for run in 2 3; do
    SOURCE_DATE_EPOCH=2000000000 build_image "inside$run" "$SRC/out.iso" "$SRC" || continue
    assert_contains "inside$run: the note" "$DP_ERR" "Excluding the output image $SRC/out.iso"
    cp "$SRC/out.iso" "$WORK/inside$run.iso"
done
assert_same_bytes "inside: the output left out the same way each time" "$WORK/inside2.iso" "$WORK/inside3.iso"
check_readers inside "$WORK/inside3.iso" "$WORK/inside.expected"
run_dp inside_size -quiet -print-size -o "$SRC/out.iso" "$SRC"
assert_eq "inside: -print-size leaves it out too" "$(sector_count "$WORK/inside3.iso")" "$(cat "$DP_OUT")"
run_dp inside_quiet -quiet -o "$SRC/out.iso" "$SRC"
assert_status "inside: -quiet run" 0
assert_empty_file "inside: -quiet gives no note" "$DP_ERR"

# --- hard links when files are placed again ---------------------------------
# README.TXT has two hard links (one in a subdirectory). -sort and the
# DVD-Video weights move VIDEO_TS.IFO first; with -hfs a file of more than
# 128 MiB makes the allocation blocks larger than a sector, so every file
# moves onto their grid. The links (hidden from HFS, where links are not
# shared) must follow README.TXT every time.
begin_case "hard links follow their file"
make_link_tree() {
    mkdir -p "$1/SUB" "$1/VIDEO_TS"
    random_file "$1/AAA.BIN" 5000
    random_file "$1/README.TXT" 3000
    ln "$1/README.TXT" "$1/ZLINK.TXT"
    ln "$1/README.TXT" "$1/SUB/DEEP.TXT"
    random_file "$1/VIDEO_TS/VIDEO_TS.IFO" 4096
    random_file "$1/VIDEO_TS/VTS_01_0.IFO" 2048
}
make_link_tree "$WORK/links"
make_link_tree "$WORK/grid"
truncate -s $((128 * 1024 * 1024 + 2049)) "$WORK/grid/0BIG"
echo "$WORK/links/VIDEO_TS/VIDEO_TS.IFO 100" >"$WORK/links.sort"
echo "$WORK/grid/VIDEO_TS/VIDEO_TS.IFO 100" >"$WORK/grid.sort"

# tag | tree | VIDEO_TS.IFO moved first | options
LINK_CASES='
sorted|links|y|-sort links.sort
dvd|links|y|-dvd-video
dvd_sorted|links|y|-dvd-video -sort links.sort
hfs_grid|grid|n|-hfs -hide-hfs *.TXT
hfs_all|grid|y|-hfs -hide-hfs *.TXT -dvd-video -sort grid.sort
'
while IFS='|' read -r tag tree ifo_first options; do
    [[ -z $tag ]] && continue
    read -ra opts <<<"${options//links.sort/$WORK/links.sort}"
    opts=("${opts[@]//grid.sort/$WORK/grid.sort}")
    build_image "$tag" "$WORK/$tag.iso" -quiet "${opts[@]}" "$WORK/$tree" || continue
    iso_walk "$WORK/$tag.iso" >"$WORK/$tag.walk"
    readme=$(awk -F'|' '$2 == "/README.TXT;1" { print $3 }' "$WORK/$tag.walk")
    ifo=$(awk -F'|' '$2 == "/VIDEO_TS/VIDEO_TS.IFO;1" { print $3 }' "$WORK/$tag.walk")
    [[ $ifo_first == y ]] && assert_eq "$tag: VIDEO_TS.IFO placed before README.TXT" 1 $((ifo < readme))
    for link in /ZLINK.TXT\;1 /SUB/DEEP.TXT\;1; do
        assert_eq "$tag: $link shares README.TXT's extent" "$readme" \
            "$(awk -F'|' -v p="$link" '$2 == p { print $3 }' "$WORK/$tag.walk")"
    done
    check_readers "$tag" "$WORK/$tag.iso" "$WORK/$tree"
    rm -f "$WORK/$tag.iso"
done <<<"$LINK_CASES"

# --- one source directory at two places -------------------------------------
# Each place is a directory of its own, with its own extent and a ".." that
# leads to its own parent: a link to a/b/c followed with -f and listed
# before a (the link is scanned first, so its ".." is a/b's identity), a
# graft point of a directory also scanned, hidden or not. The kernel must
# read each image exactly as the tree it records.
begin_case "one source directory at two places"
# kernel_view TAG IMAGE [kread options]: the kernel's manifest without the
# root's "." line (its mode, times and link count are the image's own).
kernel_view() {
    kernel_manifest "$@" && sed -i '/^\([^ ]* \)\{8\}\.$/d' "$2"
}
# source_view DIR IGNORE: kmanifest of a tree, shown the same way.
source_view() {
    "$KMANIFEST" --ignore "$2" "$1" | sed -e '/^=== manifest \(begin\|end\) ===$/d' \
        -e '/^\([^ ]* \)\{8\}\.$/d'
}
TWICE=$WORK/twice
mkdir -p "$TWICE/a/b/c"
echo f >"$TWICE/a/b/c/f"
echo g >"$TWICE/a/b/g"
# The link must come before "a" in the directory's listing: the first
# name of a few that the file system lists so.
for name in ln l2 l3 l4 l5 l6 l7 l8 l9 lx ly lz; do
    ln -s a/b/c "$TWICE/$name"
    [[ $(python3 -c 'import os, sys; n = os.listdir(sys.argv[1]); print(n.index(sys.argv[2]) < n.index("a"))' \
        "$TWICE" "$name") == True ]] && break
    rm "$TWICE/$name"
done
if [[ ! -L $TWICE/$name ]]; then
    fail "no link name is listed before a in $TWICE"
else
    # What -f makes of the tree: the link as the directory it leads to.
    cp -r -L --preserve=mode,ownership,timestamps "$TWICE" "$WORK/twice.followed"
    # tag | options | fields the image cannot hold
    FOLLOW_CASES='
follow_rr|-R|dsize,dnlink
follow_plain||mode,uid,gid,nlink,dsize
'
    while IFS='|' read -r tag options ignore; do
        [[ -z $tag ]] && continue
        read -ra opts <<<"$options"
        build_image "$tag" "$WORK/$tag.iso" -quiet "${opts[@]}" -f "$TWICE" || continue
        source_view "$WORK/twice.followed" "$ignore" >"$WORK/$tag.want"
        if kernel_view "$WORK/$tag.iso" "$WORK/$tag.kernel" --ignore "$ignore"; then
            assert_same_text "$tag: the kernel reads a/b, a/b/c and $name as the tree" \
                "$WORK/$tag.want" "$WORK/$tag.kernel"
        fi
        check_readers "$tag" "$WORK/$tag.iso" "$WORK/twice.followed"
    done <<<"$FOLLOW_CASES"
fi

HID=$WORK/hid.src
mkdir -p "$HID/hid/sub"
echo x >"$HID/hid/sub/x.txt"
echo y >"$HID/hid/y.txt"
# The graft point's directory g is made for it: its time is the build's
# (SOURCE_DATE_EPOCH), its mode the -new-dir-mode default.
mkdir -p "$WORK/hid.want/g"
cp -a "$HID/hid/." "$WORK/hid.want/g/"
chmod 555 "$WORK/hid.want/g"
touch -d @2000000000 "$WORK/hid.want/g"
cp -a "$HID/hid" "$WORK/hid.want/hid"
cp -a "$WORK/hid.want" "$WORK/hid.hidden"
rm -r "$WORK/hid.hidden/hid"
# tag | options | tree the kernel must show
GRAFT_CASES='
graft_hidden|-hide hid|hid.hidden
graft_both||hid.want
graft_both_joliet|-J -udf|hid.want
'
while IFS='|' read -r tag options want; do
    [[ -z $tag ]] && continue
    read -ra opts <<<"$options"
    SOURCE_DATE_EPOCH=2000000000 build_image "$tag" "$WORK/$tag.iso" -quiet -R "${opts[@]}" \
        -graft-points "$HID" "g=$HID/hid" || continue
    source_view "$WORK/$want" dsize,dnlink >"$WORK/$tag.want"
    if kernel_view "$WORK/$tag.iso" "$WORK/$tag.kernel" --ignore dsize,dnlink; then
        assert_same_text "$tag: the kernel reads g/sub and g/sub/x.txt" "$WORK/$tag.want" \
            "$WORK/$tag.kernel"
    fi
    bsdtar -tf "$WORK/$tag.iso" >/dev/null 2>"$WORK/$tag.bsdtar.err"
    assert_not_contains "$tag: bsdtar finds every directory in order" "$WORK/$tag.bsdtar.err" \
        "out-of-order"
    check_readers "$tag" "$WORK/$tag.iso" "$WORK/$want"
done <<<"$GRAFT_CASES"

# --- sources read as an ordinary user ----------------------------------------
# run_user TAG ARGS...: run_dp as an ordinary user (the superuser reads
# everything), with a copy of the program that user may run.
chmod 755 "$WORK"
mkdir -p "$WORK/bin" "$WORK/out"
chmod 777 "$WORK/out"
cp "$DP" "$WORK/bin/discpress"
chmod 755 "$WORK/bin" "$WORK/bin/discpress"
run_user() {
    local tag=$1
    shift
    if ((EUID == 0)); then
        HOME=$WORK/out DP=setpriv run_dp "$tag" --reuid=65534 --regid=65534 --clear-groups \
            "$WORK/bin/discpress" "$@"
    else
        HOME=$WORK/out DP=$WORK/bin/discpress run_dp "$tag" "$@"
    fi
}

# --- a hidden directory that is not read ------------------------------------
# Below a directory hidden with -hide, a directory too deep to be read
# without Rock Ridge, or one that cannot be opened, stays hidden too: the
# run once stopped with "Directory size too small (. or .. missing ???)".
begin_case "a hidden directory that is not read"
NOTREAD=$WORK/notread
mkdir -p "$NOTREAD/deep/a/b/c/d/e/f/g/h" "$NOTREAD/locked/a/locked"
echo deep >"$NOTREAD/deep/a/b/c/d/e/f/g/h/x"
echo inside >"$NOTREAD/locked/a/locked/y"
for tree in deep locked; do
    echo top >"$NOTREAD/$tree/top"
    touch -d @1800000000 "$NOTREAD/$tree/top"
done
chmod -R a+rX "$NOTREAD"
mkdir -p "$WORK/notread.want"
cp -a "$NOTREAD/deep/top" "$WORK/notread.want/"
# tag | the directory not read below the hidden a (made unreadable for the run)
NOTREAD_CASES='
deep|a/b/c/d/e/f/g
locked|a/locked
'
while IFS='|' read -r tree dir; do
    [[ -z $tree ]] && continue
    tag=hidden_$tree
    [[ $tree == locked ]] && chmod 000 "$NOTREAD/$tree/$dir"
    run_user "$tag" -o "$WORK/out/$tag.iso" -hide a "$NOTREAD/$tree"
    chmod 755 "$NOTREAD/$tree/$dir"
    assert_status "$tag: the run" 0 || continue
    assert_not_contains "$tag: no sort failure" "$DP_ERR" "Directory size too small"
    # Plain ISO9660: names and times as recorded, no modes or owners.
    source_view "$WORK/notread.want" mode,uid,gid,nlink,dsize >"$WORK/$tag.want"
    if kernel_view "$WORK/out/$tag.iso" "$WORK/$tag.kernel" --ignore mode,uid,gid,nlink,dsize; then
        assert_same_text "$tag: the kernel reads the root alone" "$WORK/$tag.want" "$WORK/$tag.kernel"
    fi
    assert_eq "$tag: one directory in the path table" 10 \
        "$(read_both32 "$WORK/out/$tag.iso" $((16 * SECTOR + 132)))"
done <<<"$NOTREAD_CASES"

# --- path specifications that cannot be read ---------------------------------
# A specification of which nothing can be read fails the run with status 1
# before the output is opened; objects below a specification that cannot be
# read are left out with their warnings, and one line at the end counts
# them.
begin_case "path specifications that cannot be read"
UNREAD=$WORK/unread
mkdir -p "$UNREAD/dir" "$UNREAD/tree/sub" "$UNREAD/tree/locked"
echo kept >"$UNREAD/tree/sub/kept"
echo secret >"$UNREAD/tree/secret"
echo secret >"$UNREAD/file"
echo hidden >"$UNREAD/tree/locked/inside"
ln -s nowhere "$UNREAD/tree/dangling"
chmod 000 "$UNREAD/dir" "$UNREAD/file" "$UNREAD/tree/secret" "$UNREAD/tree/locked"
# tag | options and specifications (@ stands for $UNREAD) | message naming it
SPEC_CASES='
spec_dir|@/dir|Path specification @/dir cannot be read.
spec_graft|-graft-points g=@/dir|Path specification g=@/dir cannot be read.
spec_file|@/file|Path specification @/file cannot be read.
spec_second|@/tree/sub @/dir|Path specification @/dir cannot be read.
'
while IFS='|' read -r tag args message; do
    [[ -z $tag ]] && continue
    read -ra opts <<<"${args//@/$UNREAD}"
    run_user "$tag" -o "$WORK/out/$tag.iso" "${opts[@]}"
    assert_status "$tag: an error" 1
    assert_contains "$tag: names the path specification" "$DP_ERR" "${message//@/$UNREAD}"
    assert_missing "$tag: no image" "$WORK/out/$tag.iso"
done <<<"$SPEC_CASES"
assert_contains "spec_dir: the directory's own warning" "$WORK/spec_dir.err" \
    "Permission denied. Unable to open directory $UNREAD/dir"
assert_eq "spec_dir: the count ends the run" \
    "$WORK/bin/discpress: Left out 1 unreadable source object: 1 directory not opened." \
    "$(tail -n 1 "$WORK/spec_dir.err")"

# Below a readable specification: a directory, a file and (with -f) a
# dangling link cannot be read; the run goes on.
for tag in below below_size; do
    extra=()
    [[ $tag == below_size ]] && extra=(-print-size)
    run_user "$tag" -o "$WORK/out/$tag.iso" -f "${extra[@]}" "$UNREAD/tree"
    assert_status "$tag: the run" 0
    for text in "Unable to open directory $UNREAD/tree/locked" \
        "File $UNREAD/tree/secret is not readable" "Unable to stat file $UNREAD/tree/dangling"; do
        assert_contains "$tag: warns: $text" "$DP_ERR" "$text"
    done
    assert_eq "$tag: the count ends the run" "$WORK/bin/discpress: Left out 3 unreadable source objects: 1 directory not opened, 1 file not readable, 1 object not examined." \
        "$(tail -n 1 "$DP_ERR")"
done
assert_eq "below: the image holds what could be read" "d|/LOCKED
d|/SUB
f|/SUB/KEPT.;1" "$(iso_walk "$WORK/out/below.iso" | cut -d'|' -f1,2)"
run_user below_quiet -o "$WORK/out/below_quiet.iso" -quiet "$UNREAD/tree/sub"
assert_status "below_quiet: the run" 0
assert_empty_file "below_quiet: nothing left out, no count" "$DP_ERR"
chmod 755 "$UNREAD/dir" "$UNREAD/tree/locked"

e2e_finish
