#!/bin/bash
# Files of 4 GiB and more. At -iso-level 3 and 4 a file larger than one
# extent (0xFFFFF800 bytes, 4 GiB less one sector) is several directory
# records, one per extent, in the ISO9660 and the Joliet tree; UDF describes
# it whole; HFS leaves out what a fork cannot hold. Levels 1 and 2 leave it
# out with a hint. The source files are sparse, with marks written at the
# extent boundaries (of ISO9660 and of UDF) so that a misplaced extent shows;
# the images are written in full.
#
# The kernel reads each image through every view (Rock Ridge, Joliet, plain
# ISO9660, UDF, and HFS for the hybrid of the second) in one VM: the size of every file
# and the md5 of 64 KiB at each boundary, at its start and at its end. 7-Zip
# and bsdtar read the 5 GiB file whole. Each image is deleted once read.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
need_kread
have 7zz || skip_test "7zz missing"
have bsdtar || skip_test "bsdtar missing"

EXTENT=$((0xFFFFF800))
UDF_EXTENT=$((0x3FFFF800))
GIB=$((1 << 30))

# probe_offsets SIZE: where the probe reads 64 KiB of a file: its start,
# across each ISO9660 extent boundary and each UDF descriptor boundary, and
# its end.
# Plain sh: the kernel's guest runs it with /bin/sh too.
probe_offsets() {
    local size=$1 step b
    echo 0
    for step in $EXTENT $UDF_EXTENT; do
        b=$step
        while [ "$b" -lt "$size" ]; do
            echo $((b - 32768))
            b=$((b + step))
        done
    done
    if [ "$size" -gt 65536 ]; then echo $((size - 65536)); fi
}

# mark_file PATH SIZE: a sparse file of SIZE bytes with a text at two places
# of each probed block, one before and one after the boundary it spans.
mark_file() {
    local path=$1 size=$2 o
    truncate -s "$size" "$path"
    for o in $(probe_offsets "$size"); do
        for at in $((o + 100)) $((o + 40000)); do
            ((at + 32 <= size)) || continue
            printf '%s@%d' "$(basename "$path")" "$at" |
                dd of="$path" bs=1 seek="$at" conv=notrunc status=none
        done
    done
}

# The probe the kernel's guest and the host run alike: per file, its name
# and size, then the md5 of the block at each probe offset.
cat >"$WORK/probe.sh" <<EOF
EXTENT=$EXTENT
UDF_EXTENT=$UDF_EXTENT
$(declare -f probe_offsets)
probe() {
    local f size o
    for f in "\$1"/*; do
        [ -f "\$f" ] || continue
        size=\$(stat -c %s "\$f")
        echo "\${f##*/} \$size"
        for o in \$(probe_offsets "\$size"); do
            echo "  \$o \$(dd if="\$f" bs=65536 count=1 skip=\$o iflag=skip_bytes status=none | md5sum | cut -d' ' -f1)"
        done
    done
}
EOF

# views_start TAG IMAGE VIEW...: in the background, mounts IMAGE once per
# VIEW in one VM and probes each; VIEW is rr, joliet, plain, udf or hfs.
# views_wait TAG then splits the output: view V's in $WORK/TAG.V.
views_start() {
    local tag=$1 image=$2 view mount script
    shift 2
    script=". $WORK/probe.sh; mkdir -p /tmp/m;"
    for view in "$@"; do
        case $view in
            rr) mount="-t iso9660 -o ro" ;;
            joliet) mount="-t iso9660 -o ro,norock" ;;
            plain) mount="-t iso9660 -o ro,norock,nojoliet" ;;
            udf) mount="-t udf -o ro" ;;
            hfs) mount="-t hfs -o ro" ;;
        esac
        script+=" echo '=== $view';"
        script+=" if mount $mount /dev/sr0 /tmp/m; then probe /tmp/m;"
        [[ $view == rr ]] && script+=" stat -c 'links %n %h' /tmp/m/*;"
        script+=" umount /tmp/m; else echo 'mount failed'; fi;"
    done
    {
        local rc=0
        "$KREAD" --run "$script" "$image" --timeout 280 >"$WORK/$tag.views" \
            2>"$WORK/$tag.views.err" || rc=$?
        echo "$rc" >"$WORK/$tag.views.rc"
    } &
    VIEWS_PID=$!
}

views_wait() {
    local tag=$1 rc
    wait "$VIEWS_PID" || true
    rc=$(cat "$WORK/$tag.views.rc" 2>/dev/null || echo none)
    if [[ $rc != 0 ]]; then
        fail "$tag: kread --run exit status $rc: $(head -c 1500 "$WORK/$tag.views.err")"
        return 1
    fi
    awk -v base="$WORK/$tag." '/^=== /{out = base $2; printf "" > out; next} {print > out}' \
        "$WORK/$tag.views"
}

# reader_sizes TAG IMAGE: "size name" of every file as 7-Zip and as bsdtar
# list it, in $WORK/TAG.7zz and $WORK/TAG.bsdtar.
reader_sizes() {
    7zz l -slt "$2" 2>/dev/null | awk '/^Path = /{p = $3} /^Size = /{print $3, p}' |
        sort -k2 >"$WORK/$1.7zz"
    # bsdtar lists one name of a hard-linked file with the data and the
    # others as links to it: those show the size of their target.
    bsdtar -tvf "$2" 2>/dev/null | awk '$9 != "." {
            size[$9] = $5; if ($10 == "link" && $11 == "to") target[$9] = $12; names[++n] = $9 }
        END {for (i = 1; i <= n; i++) {
            m = names[i]; print (m in target) ? size[target[m]] : size[m], m }}' |
        sort -k2 >"$WORK/$1.bsdtar"
}

# expect_view TAG VIEW EXPECTED: the kernel's probe through VIEW matches.
expect_view() {
    local tag=$1 view=$2 expected=$3
    grep -v '^links ' "$WORK/$tag.$view" >"$WORK/$tag.$view.probe" 2>/dev/null
    assert_same_text "$tag: the kernel reads the files through $view" "$expected" "$WORK/$tag.$view.probe"
}

# expect_records TAG IMAGE SRC: each file of SRC has one ISO9660 record per
# extent of at most 0xFFFFF800 bytes, the extents back to back (names as
# recorded, compared without case and version).
expect_records() {
    local tag=$1 image=$2 src=$3 f name size n left expected
    iso_walk "$image" >"$WORK/$tag.walk"
    for f in "$src"/*; do
        name=${f##*/}
        size=$(stat -c %s "$f")
        expected="" left=$size
        while :; do
            n=$((left > EXTENT ? EXTENT : left))
            expected+="$n "
            left=$((left - n))
            ((left > 0)) || break
        done
        assert_eq "$tag: the records of $name (sizes, extents back to back)" "${expected% }" \
            "$(awk -F'|' -v n="/$name" 'tolower($2) == n || tolower($2) == n ";1" {
                    if (next_extent != "" && $3 != next_extent) printf "gap at %s ", $3
                    next_extent = $3 + $4 / 2048; printf "%s%s", sep, $4; sep = " " }' \
                "$WORK/$tag.walk")"
    done
}

# volume_checks TAG IMAGE ARGS...: -print-size and the volume space size of
# the primary descriptor both give the image's sector count.
volume_checks() {
    local tag=$1 image=$2
    shift 2
    local sectors
    sectors=$(($(stat -c %s "$image") / SECTOR))
    assert_eq "$tag: volume space size" "$sectors" "$(read_le32 "$image" $((16 * SECTOR + 80)))"
    run_dp "$tag-size" -print-size "$@"
    assert_status "$tag: -print-size" 0
    assert_eq "$tag: -print-size" "$sectors" "$(tr -d '\n' <"$DP_OUT")"
}

read_le32() {
    od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '
}

# --- levels 1 and 2: the file is left out, with the hint -----------------
begin_case "levels 1 and 2 leave a file of 4 GiB - 1 out"
mkdir -p "$WORK/small"
truncate -s $((0xFFFFFFFF)) "$WORK/small/big.img"
echo kept >"$WORK/small/kept.txt"
for level in 1 2; do
    IMG=$WORK/level$level.iso
    if build_image "level$level" "$IMG" -iso-level $level -R -J -udf "$WORK/small"; then
        assert_contains "level $level: the warning and its hint" "$DP_ERR" \
            "File $WORK/small/big.img is too large - ignoring (-iso-level 3 stores it)"
        bsdtar -tf "$IMG" >"$WORK/level$level.list" 2>&1
        assert_same_text "level $level: only the small file" <(printf '.\nkept.txt\n') \
            <(sort "$WORK/level$level.list")
        assert_eq "level $level: a small image" 1 $(($(stat -c %s "$IMG") < 1048576))
    fi
    rm -f "$IMG"
done
rm -rf "$WORK/small"

# --- level 3: 5 GiB with a hard link, 9 GiB, sorted ----------------------
begin_case "level 3: a 5 GiB and a 9 GiB file"
SRC=$WORK/a
mkdir -p "$SRC"
mark_file "$SRC/big5.img" $((5 * GIB))
ln "$SRC/big5.img" "$SRC/lnk5.img"
mark_file "$SRC/big9.img" $((9 * GIB))
echo small >"$SRC/small.txt"
bash -c ". $WORK/probe.sh; probe $SRC" >"$WORK/a.expected"
IMG=$WORK/a.iso
# The sort weights put the 9 GiB file before the 5 GiB one.
printf '%s\n' "$SRC/big9.img 20" "$SRC/small.txt 10" >"$WORK/a.sort"
A_ARGS=(-iso-level 3 -R -J -udf -sort "$WORK/a.sort" "$SRC")
# The images of many GiB are not built twice more for DISCPRESS_COMPARE_WITH
# (an earlier build leaves their files out anyway).
if DISCPRESS_COMPARE_WITH='' build_image a "$IMG" "${A_ARGS[@]}"; then
    volume_checks a "$IMG" "${A_ARGS[@]}"
    expect_records a "$IMG" "$SRC"
    assert_eq "level 3: the hard link shares every extent" \
        "$(awk -F'|' '$2 == "/BIG5.IMG;1" {print $3, $4}' "$WORK/a.walk")" \
        "$(awk -F'|' '$2 == "/LNK5.IMG;1" {print $3, $4}' "$WORK/a.walk")"
    assert_eq "level 3: the sort weights place big9.img first" 1 \
        "$(awk -F'|' '$2 == "/BIG9.IMG;1" && !n9 {n9 = $3} $2 == "/BIG5.IMG;1" && !n5 {n5 = $3}
            END {print (n9 < n5) ? 1 : 0}' "$WORK/a.walk")"
    views_start a "$IMG" rr joliet plain udf
    want=$(md5sum <"$SRC/big5.img" | cut -d' ' -f1)
    assert_eq "level 3: 7-Zip extracts the 5 GiB file" "$want" \
        "$(7zz e -so "$IMG" big5.img 2>/dev/null | md5sum | cut -d' ' -f1)"
    # One of the two names holds the data for bsdtar, the other none.
    assert_eq "level 3: bsdtar extracts the 5 GiB file" "$want" \
        "$(bsdtar -xOf "$IMG" big5.img lnk5.img 2>/dev/null | md5sum | cut -d' ' -f1)"
    (cd "$SRC" && stat -c '%s %n' -- *) | sort -k2 >"$WORK/a.sizes"
    reader_sizes a "$IMG"
    assert_same_text "level 3: 7-Zip's sizes" "$WORK/a.sizes" "$WORK/a.7zz"
    assert_same_text "level 3: bsdtar's sizes" "$WORK/a.sizes" "$WORK/a.bsdtar"
    if views_wait a; then
        for view in rr joliet plain udf; do expect_view a $view "$WORK/a.expected"; done
        assert_same_text "level 3: Rock Ridge shows the hard link" \
            <(printf 'links /tmp/m/%s\n' 'big5.img 2' 'big9.img 1' 'lnk5.img 2' 'small.txt 1') \
            <(grep '^links ' "$WORK/a.rr")
    fi
fi
rm -f "$IMG"
rm -rf "$SRC"

# --- level 4: the sizes around each boundary, and HFS ---------------------
begin_case "level 4: sizes around each boundary"
SRC=$WORK/b
mkdir -p "$SRC"
mark_file "$SRC/f7ff.bin" $((0xFFFFF7FF))
mark_file "$SRC/f800.bin" $((0xFFFFF800))
mark_file "$SRC/f801.bin" $((0xFFFFF801))
mark_file "$SRC/ffff.bin" $((0xFFFFFFFF))
mark_file "$SRC/g4.bin" $((4 * GIB))
mark_file "$SRC/g8p1.bin" $((8 * GIB + 1))
# The longest HFS fork, and one byte more.
mark_file "$SRC/h7ff.bin" $((0x7FFFFFFF))
mark_file "$SRC/h800.bin" $((0x80000000))
bash -c ". $WORK/probe.sh; probe $SRC" >"$WORK/b.expected"
IMG=$WORK/b.iso
B_ARGS=(-iso-level 4 -R -J -udf -hfs "$SRC")
if DISCPRESS_COMPARE_WITH='' build_image b "$IMG" "${B_ARGS[@]}"; then
    for f in f7ff.bin f800.bin f801.bin ffff.bin g4.bin g8p1.bin h800.bin; do
        assert_contains "level 4: HFS leaves out $f" "$DP_ERR" \
            "File $SRC/$f is too large for HFS - not in the HFS view"
    done
    assert_not_contains "level 4: HFS keeps a file of 2 GiB - 1" "$DP_ERR" "h7ff.bin is too large"
    volume_checks b "$IMG" "${B_ARGS[@]}"
    expect_records b "$IMG" "$SRC"
    views_start b "$IMG" rr joliet plain udf hfs
    (cd "$SRC" && stat -c '%s %n' -- *) | sort -k2 >"$WORK/b.sizes"
    reader_sizes b "$IMG"
    assert_same_text "level 4: 7-Zip's sizes" "$WORK/b.sizes" "$WORK/b.7zz"
    assert_same_text "level 4: bsdtar's sizes" "$WORK/b.sizes" "$WORK/b.bsdtar"
    if views_wait b; then
        for view in rr joliet plain udf; do expect_view b $view "$WORK/b.expected"; done
        # HFS: the file a fork holds, and the desktop files HFS always has.
        assert_same_text "level 4: HFS shows the file of 2 GiB - 1 alone" \
            <(awk '/^[^ ]/ {on = $1 == "h7ff.bin"} on' "$WORK/b.expected") \
            <(awk '/^[^ ]/ {on = $1 != "Desktop"} on' "$WORK/b.hfs")
    fi
fi
rm -f "$IMG"
rm -rf "$SRC"

e2e_finish
