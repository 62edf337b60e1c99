# Rock Ridge end to end: a tree with every kind of object is written with
# -R and -r and read back with bsdtar (full Rock Ridge, CL/RE relocation
# followed), libcdio's iso-info/iso-read and 7-Zip (both read the part of
# each area inside the directory record, without continuation areas or
# relocation), and compared with the source.
# shellcheck shell=bash
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
have bsdtar || skip_test "bsdtar is not installed"
export TZ=UTC

ROOT=0
[[ $(id -u) == 0 ]] && ROOT=1
SRC=$WORK/src
STAMP=202001021304.05

# --- the source tree -------------------------------------------------------

LONG_ASCII=$(printf 'n%.0s' $(seq 1 251)).txt
LONG_UTF8=$(printf '\xc3\xa9%.0s' $(seq 1 127))x
# The first 146 bytes of the long names: what fits in the directory record.
LONG_ASCII_INLINE=${LONG_ASCII:0:146}
LONG_UTF8_INLINE=$(printf '\xc3\xa9%.0s' $(seq 1 73))
LONG_TARGET=$(for i in $(seq 1 23); do printf 'component_%02d/' "$i"; done)end
DEEP=d1/d2/d3/d4/d5/d6/d7/d8/d9/d10

make_source() {
    mkdir -p "$SRC/$DEEP" "$SRC/sticky_dir"
    echo "plain" >"$SRC/plain.txt"
    echo "#!/bin/sh" >"$SRC/run.sh"
    echo "set-uid" >"$SRC/setuid"
    echo "set-gid" >"$SRC/setgid"
    echo "sticky" >"$SRC/sticky"
    echo "owner" >"$SRC/owned.txt"
    echo "private" >"$SRC/private"
    random_file "$SRC/hard1" 5000
    ln "$SRC/hard1" "$SRC/hard2"
    echo "long ascii" >"$SRC/$LONG_ASCII"
    echo "long utf8" >"$SRC/$LONG_UTF8"
    echo "bottom" >"$SRC/$DEEP/bottom.txt"
    random_file "$SRC/d1/d2/d3/d4/d5/d6/d7/d8/middle.bin" 3000
    ln -s plain.txt "$SRC/rel_link"
    ln -s /usr/lib/../bin/./x "$SRC/abs_link"
    ln -s ./../src/./plain.txt "$SRC/dots_link"
    ln -s "$LONG_TARGET" "$SRC/long_link"
    ln -s does/not/exist "$SRC/dangling"
    mkfifo "$SRC/fifo"
    if ((ROOT)); then
        mknod "$SRC/chardev" c 1 3
        mknod "$SRC/blockdev" b 7 2
        chown 1234:5678 "$SRC/owned.txt" "$SRC/setuid"
        chown -h 4321:8765 "$SRC/rel_link"
    fi
    # Modes after chown, which clears the set-id bits.
    chmod 0644 "$SRC/plain.txt"
    chmod 0755 "$SRC/run.sh"
    chmod 4755 "$SRC/setuid"
    chmod 2750 "$SRC/setgid"
    chmod 1644 "$SRC/sticky"
    chmod 0600 "$SRC/private"
    chmod 0640 "$SRC/owned.txt"
    chmod 1777 "$SRC/sticky_dir"
    find "$SRC" -exec touch -h -t "$STAMP" {} +
}

declare -A FILE_TYPES=([regular file]=file [regular empty file]=file [directory]=directory
    [symbolic link]=link [fifo]=fifo [character special file]=char [block special file]=block)

# describe DIR [rational]: one line per object below DIR, sorted:
# path|type|mode|uid|gid|size-or-device|mtime|target-or-checksum. Directory
# times and sizes are left out (an extraction sets its own); symbolic links
# have no mode of their own on Linux. With "rational" the source is shown
# as -r rewrites it.
describe() {
    local dir=$1 rational=${2:-} p type mode uid gid extra mtime tail
    (cd "$dir" && find . -mindepth 1 | LC_ALL=C sort) | while IFS= read -r p; do
        p=${p#./}
        IFS='|' read -r type mode uid gid mtime < <(stat -c '%F|%a|%u|%g|%Y' -- "$dir/$p")
        type=${FILE_TYPES[$type]:-$type}
        if [[ -n $rational ]]; then
            local m=$((8#$mode))
            m=$((m | 8#444))
            ((m & 8#111)) && m=$((m | 8#111))
            m=$((m & ~(8#7222)))
            mode=$(printf '%o' "$m")
            uid=0 gid=0
        fi
        extra="" tail=""
        case $type in
            file) extra=$(stat -c %s -- "$dir/$p"); tail=$(md5sum <"$dir/$p" | cut -c1-32) ;;
            char | block) extra=$(stat -c '%t,%T' -- "$dir/$p") ;;
            link) mode=-; tail=$(readlink -- "$dir/$p") ;;
            directory) mtime=- ;;
        esac
        echo "$p|$type|$mode|$uid|$gid|$extra|$mtime|$tail"
    done
}

# bsdtar reads "PN" as the two halves of a 64-bit device number; this is
# what our major (high) / minor (low) pair becomes through it, in the hex
# form of stat's %t,%T.
bsdtar_device() {
    local major=$((16#${1%,*})) minor=$((16#${1#*,}))
    local dev=$(((major << 32) | minor))
    printf '%x,%x' $((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff))) \
        $(((dev & 0xff) | ((dev >> 12) & ~0xff)))
}

# device_listed LISTING NAME: the device's "major,minor" as bsdtar -tv lists it.
device_listed() {
    awk -v n="$2" '$NF == n { print $5 }' "$1"
}

# expected_device NAME: what bsdtar lists for the source device node.
expected_device() {
    local hex
    hex=$(bsdtar_device "$(stat -c '%t,%T' -- "$SRC/$1")")
    echo "$((16#${hex%,*})),$((16#${hex#*,}))"
}

make_source

# --- -R: bsdtar sees the source tree exactly -------------------------------

begin_case "-R read back by bsdtar"
IMG=$WORK/rr.iso
build_image rr "$IMG" -R "$SRC"
assert_not_contains "no warnings" "$DP_ERR" "Warning"
OUT=$WORK/bsdtar_rr
mkdir -p "$OUT"
# bsdtar cannot create the device nodes it decodes (see bsdtar_device);
# their numbers are checked in its listing instead.
if bsdtar -xpf "$IMG" --numeric-owner --exclude chardev --exclude blockdev -C "$OUT" 2>"$WORK/bsdtar.err"; then pass_check; else fail "bsdtar -x: $(cat "$WORK/bsdtar.err")"; fi
describe "$SRC" | grep -v '^[a-z]*dev|' >"$WORK/expected_rr.txt"
describe "$OUT" >"$WORK/actual_rr.txt"
assert_same_text "objects, modes, owners, devices, times, targets, contents" \
    "$WORK/expected_rr.txt" "$WORK/actual_rr.txt"
assert_eq "hard links stay linked" "$(stat -c %i "$OUT/hard1")" "$(stat -c %i "$OUT/hard2")"
assert_missing "rr_moved is not shown" "$OUT/rr_moved"
assert_exists "deep file at its own path" "$OUT/$DEEP/bottom.txt"
bsdtar -tvf "$IMG" >"$WORK/list_rr.txt" 2>&1
assert_contains "link counts of a directory holding a stub" "$WORK/list_rr.txt" \
    "drwxr-xr-x  3 0      0        2048 Jan  2  2020 d1/d2/d3/d4/d5/d6/d7"
assert_contains "long target" "$WORK/list_rr.txt" "long_link -> $LONG_TARGET"
if ((ROOT)); then
    for p in chardev blockdev; do
        assert_eq "$p device numbers" "$(expected_device "$p")" "$(device_listed "$WORK/list_rr.txt" "$p")"
        assert_contains "$p mode" "$WORK/list_rr.txt" "$(stat -c %A "$SRC/$p")  1 0      0"
    done
fi

# --- -R: libcdio and 7-Zip -------------------------------------------------

# Mode string, owner, group and name as ls shows them, from the source.
ls_line() {
    local p=$1
    stat -c '%A %u %g' -- "$SRC/$p"
}

if have iso-info; then
    begin_case "-R read back by iso-info"
    iso-info --no-header -l "$IMG" >"$WORK/isoinfo.txt" 2>&1
    # The root listing: "mode links uid gid [LSN n] size date name[ -> target]".
    awk '/^\/:$/ { on = 1; next } /^$/ { on = 0 } on' "$WORK/isoinfo.txt" >"$WORK/isoinfo_root.txt"
    for p in plain.txt run.sh setuid setgid sticky private owned.txt fifo hard1 sticky_dir d1; do
        read -r mode uid gid < <(ls_line "$p")
        # libcdio's mode string has no sticky bit.
        mode=${mode/%t/x}
        mode=${mode/%T/-}
        line=$(grep -E " ${p//./\\.}\$" "$WORK/isoinfo_root.txt" | head -n 1)
        read -r imode _ iuid igid _ <<<"$line"
        assert_eq "iso-info $p mode/owner" "$mode $uid $gid" "$imode $iuid $igid"
        [[ $line == *"Jan 02 2020 13:04:05"* || -d $SRC/$p ]] && pass_check || fail "iso-info $p time: $line"
    done
    for p in rel_link abs_link dots_link dangling; do
        assert_contains "iso-info $p target" "$WORK/isoinfo_root.txt" " $p -> $(readlink "$SRC/$p")"
    done
    if ((ROOT)); then
        for p in chardev blockdev; do
            read -r mode _ < <(ls_line "$p")
            assert_contains "iso-info $p type" "$WORK/isoinfo_root.txt" "$mode"
        done
    fi
    # Only the record's part of a long area: the first 146 name bytes.
    assert_contains "iso-info long name prefix" "$WORK/isoinfo_root.txt" "$LONG_ASCII_INLINE"
    assert_contains "iso-info moved directory" "$WORK/isoinfo.txt" "/rr_moved/D8/d9/d10/:"
    if have iso-read; then
        iso-read -i "$IMG" -e /plain.txt -o "$WORK/plain.out" >/dev/null 2>&1
        assert_same_bytes "iso-read plain.txt" "$SRC/plain.txt" "$WORK/plain.out"
        iso-read -i "$IMG" -e /rr_moved/D8/d9/d10/bottom.txt -o "$WORK/bottom.out" >/dev/null 2>&1
        assert_same_bytes "iso-read deep file in rr_moved" "$SRC/$DEEP/bottom.txt" "$WORK/bottom.out"
        iso-read -i "$IMG" -e /hard2 -o "$WORK/hard2.out" >/dev/null 2>&1
        assert_same_bytes "iso-read hard link" "$SRC/hard1" "$WORK/hard2.out"
    fi
fi

if have 7zz; then
    begin_case "-R read back by 7-Zip"
    7zz l -slt -ba "$IMG" | sed -n 's/^Path = //p' | LC_ALL=C sort >"$WORK/7zz_names.txt"
    for p in plain.txt run.sh owned.txt rel_link fifo sticky_dir d1/d2/d3/d4/d5/d6/d7 rr_moved/d8/d9/d10/bottom.txt \
        rr_moved/d8/middle.bin "$LONG_UTF8_INLINE"; do
        assert_eq "7zz lists $p" "$p" "$(grep -Fx -- "$p" "$WORK/7zz_names.txt")"
    done
    extract_7zz "$IMG" "$WORK/7zz"
    assert_same_bytes "7zz hard1" "$SRC/hard1" "$WORK/7zz/hard1"
    assert_same_bytes "7zz moved file" "$SRC/d1/d2/d3/d4/d5/d6/d7/d8/middle.bin" "$WORK/7zz/rr_moved/d8/middle.bin"
fi

# --- -r: rationalised modes and owners -------------------------------------

begin_case "-r read back by bsdtar"
IMG_R=$WORK/rational.iso
build_image rational "$IMG_R" -r "$SRC"
OUT_R=$WORK/bsdtar_r
mkdir -p "$OUT_R"
bsdtar -xpf "$IMG_R" --numeric-owner --exclude chardev --exclude blockdev -C "$OUT_R" 2>/dev/null
describe "$SRC" rational | grep -v '^[a-z]*dev|' >"$WORK/expected_r.txt"
describe "$OUT_R" >"$WORK/actual_r.txt"
assert_same_text "rationalised tree" "$WORK/expected_r.txt" "$WORK/actual_r.txt"
bsdtar -tvf "$IMG_R" --numeric-owner >"$WORK/list_r.txt" 2>&1
assert_contains "set-uid file becomes r-x" "$WORK/list_r.txt" "-r-xr-xr-x  1 0      0           8 Jan  2  2020 setuid"
assert_contains "sticky directory becomes r-x" "$WORK/list_r.txt" "dr-xr-xr-x  2 0      0        2048 Jan  2  2020 sticky_dir"
assert_not_contains "no owner but root" "$WORK/list_r.txt" " 1234 "

# --- raw structure: SP, ER, XA ----------------------------------------------

# root_dot IMAGE: the root "." record as iso_records prints it,
# "/.|length|flags|entry|entry..." (the entries as dpdump decodes them).
root_dot() {
    iso_records "$1" | grep -E '^(BAD |/\.\|)'
}

begin_case "SP and the extension record"
IFS='|' read -r -a DOT <<<"$(root_dot "$IMG")"
# SP of 7 bytes, version 1, check bytes BE EF, skip 0 (dpdump reports other
# check bytes and shows another length or version).
assert_eq "SP first in the root area" "SP skip 0" "${DOT[3]:-}"
ce=-1
for ((i = 3; i < ${#DOT[@]}; i++)); do
    [[ ${DOT[i]} == "continuation at "* ]] && break
    ce=$i
done
assert_eq "the root area ends with CE" "CE" "${DOT[ce]:0:2}"
read -r _ _ ER_SECTOR _ CE_OFFSET _ CE_LENGTH _ <<<"${DOT[ce]}"
assert_eq "CE of 28 bytes" "CE block $ER_SECTOR offset $CE_OFFSET length $CE_LENGTH" "${DOT[ce]}"
assert_eq "CE offset" 0 "$CE_OFFSET"
assert_eq "CE length" 237 "$CE_LENGTH"
assert_eq "ER entry" "continuation at block $ER_SECTOR offset 0|ER" "${DOT[ce + 1]:-}|${DOT[ce + 2]:0:2}"
assert_eq "ER identifier" 'ER version 1 id "RRIP_1991A" ' "${DOT[ce + 2]:0:29}"

begin_case "-R -XA: the XA record leads every area"
IMG_XA=$WORK/xa.iso
build_image xa "$IMG_XA" -R -XA "$SRC"
IFS='|' read -r -a DOT <<<"$(root_dot "$IMG_XA")"
assert_eq "XA signature" "XA group" "${DOT[3]:0:8}"
# The SP entry right after the 14 bytes of the XA record skips them.
assert_eq "SP after it, skipping the XA record" "SP skip 14" "${DOT[4]:-}"

begin_case "-xa alone: only the XA record"
IMG_XO=$WORK/xa_only.iso
build_image xa_only "$IMG_XO" -xa "$SRC"
IFS='|' read -r -a DOT <<<"$(root_dot "$IMG_XO")"
assert_eq "root record is 34 + 14 bytes" 48 "${DOT[1]:-}"
assert_eq "XA signature, nothing after it" "XA group|4" "${DOT[3]:0:8}|${#DOT[@]}"
if have iso-info; then
    iso-info --no-header -l "$IMG_XO" >"$WORK/xa_only.txt" 2>&1
    assert_contains "iso-info reads the XA record" "$WORK/xa_only.txt" "[fn 00]"
fi

e2e_finish
