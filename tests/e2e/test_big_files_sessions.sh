#!/usr/bin/env bash
# Sessions over a file of 5 GiB, recorded at -iso-level 3 in two extents
# (one ISO9660 and Joliet record each). Session 1 holds it; session 2 adds
# a file, its sources without the big file, which the merge keeps (old
# names stay); session 3 adds another and names the big file again,
# unchanged, which takes over its old data; session 4 gives its name to a
# directory, which drops the old file. On a copy of the medium, another
# fourth session replaces the file by a new small one of its name. A
# session at -iso-level 1, where a file has one extent, leaves the old file
# out with a warning. Every later session is only its own
# new sectors: the old data is neither copied nor moved, and the records of
# each session that keeps the file point at the extents of session 1.
#
# The discpress-dump listing of each session (through a sparse copy of the
# medium with that session's descriptors at sector 16) gives the records;
# the kernel mounts each session with sbsector= through Rock Ridge and
# Joliet, in one VM, and reads the size of every file and the md5 of
# 64 KiB at the start of the big file, across its extent boundary, in the
# middle of its second extent and at its end, each holding marks. The
# medium is deleted once read.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
need_kread

DPDUMP=$(dirname "$DP")/dpdump
if [[ ! -x $DPDUMP ]]; then
    fail "dpdump is not built beside $DP"
    e2e_finish
fi
cd "$WORK" || exit 1
export HOME=$WORK/nohome DISCPRESSRC=

EXTENT=$((0xFFFFF800))
BIG=$((5 << 30))
PROBES="0 $((EXTENT - 32768)) $((EXTENT + (1 << 29))) $((BIG - 65536))"

# The probe the guest and the host run alike: "path size" of every regular
# file under a directory (symbolic links followed, so that an expected tree
# can point at the sources), and for the big file the md5 of 64 KiB at each
# probe offset; the other files' md5 whole.
cat >probe.sh <<EOF
probe() {
    (cd "\$1" && find -L . -type f | LC_ALL=C sort) | while read -r f; do
        size=\$(stat -L -c %s "\$1/\$f")
        echo "\$f \$size"
        if [ "\$size" -gt 1048576 ]; then
            for o in $PROBES; do
                echo "  \$o \$(dd if="\$1/\$f" bs=65536 count=1 skip=\$o iflag=skip_bytes status=none | md5sum | cut -d' ' -f1)"
            done
        else
            echo "  \$(md5sum <"\$1/\$f" | cut -d' ' -f1)"
        fi
    done
    (cd "\$1" && find -L . -mindepth 1 -type d | LC_ALL=C sort | sed 's/^/dir /')
}
EOF

# The big file: sparse, with a text at two places of each probed block.
mkdir -p s1 s2 s3 s4/big.img s5
truncate -s "$BIG" s1/big.img
for o in $PROBES; do
    for at in $((o + 100)) $((o + 40000)); do
        printf 'big@%d' "$at" | dd of=s1/big.img bs=1 seek="$at" conv=notrunc status=none
    done
done
echo small >s1/small.txt
echo new >s2/new.txt
echo other >s3/other.txt
echo inside >s4/big.img/inside.txt
echo replaced >s5/big.img

OPTIONS=(-iso-level 3 -R -J)

# listing TAG IMAGE: the listing in TAG.list, and in TAG.big the lines of
# the big file's name, tree and fields 2 to 4 and 6 (the path set aside: it
# differs between the trees).
listing() {
    local rc=0
    "$DPDUMP" --list "$2" >"$1.list" 2>"$1.list.err" || rc=$?
    assert_eq "$1: listing status" 0 "$rc"
    awk -F'\t' 'tolower($5) ~ /^\/big\.img(;1)?$/ { print $1, $2, $3, $4, $6 }' "$1.list" >"$1.big"
}

# session_listing TAG START: the listing of the session image TAG.iso
# (as listing gives it) through a view of the medium with the session at
# START and its descriptors at sector 16; the rest of the view is a hole.
session_listing() {
    truncate -s $(($2 * SECTOR)) "$1.view"
    cat "$1.iso" >>"$1.view"
    dd if="$1.iso" of="$1.view" bs=$SECTOR skip=16 seek=16 count=4 conv=notrunc 2>/dev/null
    listing "$1" "$1.view"
    rm -f "$1.view"
}

# add_session TAG PREVIOUS PATHSPEC...: a session of the pathspecs over
# $MEDIUM (the last session starting at PREVIOUS), appended to it; START is
# its first sector. The session image must be small, and its listing is in
# TAG.big.
MEDIUM=medium.iso
add_session() {
    local tag=$1 previous=$2
    shift 2
    START=$(sector_count "$MEDIUM")
    build_image "$tag" "$tag.iso" "${OPTIONS[@]}" -M "$MEDIUM" -C "$previous,$START" "$@" ||
        return 1
    assert_eq "$tag: the old data is not in the session image" 1 \
        $(($(stat -c %s "$tag.iso") < 1048576))
    session_listing "$tag" "$START"
    dd if="$tag.iso" of="$MEDIUM" bs=$SECTOR seek="$START" conv=notrunc 2>/dev/null
    rm -f "$tag.iso"
}

begin_case "session 1: a 5 GiB file in two extents"
build_image s1 medium.iso "${OPTIONS[@]}" s1
listing s1 medium.iso
first=$(awk '$1 == "iso" { print $3 }' s1.big)
extents="$first:$EXTENT,$((first + EXTENT / SECTOR)):$((BIG - EXTENT))"
assert_same_text "session 1: one line per tree, the whole size, both extents" \
    <(printf '%s f %s %s %s\n' iso "$first" "$BIG" "$extents" rr "$first" "$BIG" "$extents" \
        joliet "$first" "$BIG" "$extents") s1.big

begin_case "session 2 adds a file: the old file kept in its extents"
add_session s2 0 s2
N2=$START
assert_same_text "session 2: the big file's records point at its old extents" s1.big s2.big
assert_not_contains "session 2: no complaint" "$DP_ERR" "amaged"

begin_case "session 3: the unchanged file given again takes over its old extents"
# Session 3 reads the records session 2 wrote from an old entry.
add_session s3 "$N2" s3 s1/big.img
N3=$START
assert_same_text "session 3: the same extents again" s1.big s3.big
assert_not_contains "session 3: the file is not left out" "$DP_ERR" "too large"

begin_case "a session at level 1 leaves the old file out, with a warning"
# Not appended: the medium goes on with session 4.
build_image l1 l1.iso -R -J -M medium.iso -C "$N3,$(sector_count medium.iso)" s2
assert_contains "level 1: the warning" "$DP_ERR" \
    "Previous session file 'BIG.IMG;1' is too large - ignoring (-iso-level 3 keeps it)"
session_listing l1 "$(sector_count medium.iso)"
assert_eq "level 1: no record of the file" "" "$(cat l1.big)"
assert_eq "level 1: the other old files stay" 3 "$(awk -F'\t' '$1 == "rr" && $2 == "f"' l1.list | wc -l)"
rm -f l1.iso

begin_case "session 4 of another medium: a new file of the name replaces the old one"
# The medium of three sessions copied (the big file's zeros as holes), and
# a fourth session appended to the copy.
cp --sparse=always medium.iso replaced.iso
MEDIUM=replaced.iso
add_session r4 "$N3" s5
NR=$START
MEDIUM=medium.iso
assert_eq "replaced: one record, the new file's size, not on the old extents" \
    "$(printf '%s f 9 \n' iso rr joliet)" \
    "$(awk '{ print $1, $2, $4, $5; if ($3 == '"$first"') print "old extent" }' r4.big)"

begin_case "session 4: a directory takes the name, the old file is dropped"
add_session s4 "$N3" s4
N4=$START
assert_same_text "session 4: the name is a directory" \
    <(printf '%s d\n' iso rr joliet) <(awk '{ print $1, $2 }' s4.big)
assert_eq "session 4: no file in several extents is left" "" \
    "$(awk -F'\t' 'NF > 5' s4.list)"

begin_case "the kernel reads every session"
mkdir -p want2 want3 want4 wantR
ln -s "$WORK/s1/big.img" "$WORK/s1/small.txt" "$WORK/s2/new.txt" want2/
ln -s "$WORK"/want2/* "$WORK/s3/other.txt" want3/
ln -s "$WORK/s1/small.txt" "$WORK/s2/new.txt" "$WORK/s3/other.txt" "$WORK/s4/big.img" want4/
ln -s "$WORK/s1/small.txt" "$WORK/s2/new.txt" "$WORK/s3/other.txt" "$WORK/s5/big.img" wantR/
# Each session: its name, drive (medium.iso is sr0, replaced.iso sr1) and start.
script=". $WORK/probe.sh; mkdir -p /tmp/m;"
for session in "2 sr0 $N2" "3 sr0 $N3" "4 sr0 $N4" "R sr1 $NR"; do
    read -r name drive start <<<"$session"
    for view in rr joliet; do
        options=ro,sbsector=$start
        [[ $view == joliet ]] && options+=,norock
        script+=" echo '=== $name.$view';"
        script+=" if mount -t iso9660 -o $options /dev/$drive /tmp/m; then probe /tmp/m; umount /tmp/m;"
        script+=" else echo 'mount failed'; fi;"
    done
done
rc=0
"$KREAD" --run "$script" medium.iso replaced.iso --timeout 280 >views 2>views.err || rc=$?
rm -f medium.iso replaced.iso
assert_eq "kread --run status" 0 "$rc"
awk '/^=== /{ out = $2; printf "" > out; next } { print > out }' views
for session in 2 3 4 R; do
    bash -c ". ./probe.sh; probe want$session" >"want$session.probe"
    for view in rr joliet; do
        assert_same_text "session $session through $view: sizes and contents" \
            "want$session.probe" "$session.$view"
    done
done
assert_not_contains "no kernel complaint" views.err "ISOFS: "

e2e_finish
