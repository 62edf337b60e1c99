# Shared helpers of the end-to-end tests. A test script sources this file,
# calls e2e_init "$@" (the first argument is the discpress binary), runs its
# checks and ends with e2e_finish. Checks record failures and go on, so one
# run shows every fault; e2e_finish exits 1 if any check failed.
# shellcheck shell=bash

set -u
set -o pipefail

SECTOR=2048

# --- set-up and reporting --------------------------------------------------

e2e_init() {
    DP=${1:-}
    if [[ -z $DP || ! -x $DP ]]; then
        echo "usage: bash $0 /path/to/discpress" >&2
        exit 2
    fi
    DP=$(cd "$(dirname "$DP")" && pwd)/$(basename "$DP")
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/dp-e2e.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    DPDUMP=$(dirname "$DP")/dpdump
    FAILURES=0
    CHECKS=0
    CASE_NAME=""
}

# Names the group of checks that follows, for the failure messages.
begin_case() {
    CASE_NAME=$1
    echo "== $CASE_NAME"
}

fail() {
    FAILURES=$((FAILURES + 1))
    echo "FAIL [${CASE_NAME}]: $*"
}

pass_check() {
    CHECKS=$((CHECKS + 1))
}

# skip_test REASON: the test cannot run here (a reader is missing). It exits
# with 77, which CTest reports as skipped. With DISCPRESS_NO_SKIP set (CI,
# where every reader is installed) a skip is a broken set-up and fails.
skip_test() {
    if [[ -n ${DISCPRESS_NO_SKIP:-} && ${DISCPRESS_NO_SKIP} != 0 ]]; then
        echo "FAIL: would skip, but DISCPRESS_NO_SKIP is set: $*"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

e2e_finish() {
    if [[ -s $WORK/failures.later ]]; then
        FAILURES=$((FAILURES + $(wc -l <"$WORK/failures.later")))
    fi
    if ((FAILURES > 0)); then
        echo "$FAILURES check(s) failed, $CHECKS passed"
        exit 1
    fi
    echo "PASS: all $CHECKS checks"
    exit 0
}

have() {
    command -v "$1" >/dev/null 2>&1
}

# --- assertions ------------------------------------------------------------

# assert_eq WHAT EXPECTED ACTUAL
assert_eq() {
    if [[ "$2" == "$3" ]]; then
        pass_check
        return 0
    fi
    fail "$1: expected '$2', got '$3'"
    return 1
}

# assert_contains WHAT FILE TEXT: FILE holds TEXT as a fixed string.
assert_contains() {
    if grep -qF -- "$3" "$2"; then
        pass_check
        return 0
    fi
    fail "$1: '$3' not found in: $(head -c 600 "$2")"
    return 1
}

assert_not_contains() {
    if ! grep -qF -- "$3" "$2"; then
        pass_check
        return 0
    fi
    fail "$1: unexpected '$3' in: $(head -c 600 "$2")"
    return 1
}

assert_empty_file() {
    if [[ ! -s $2 ]]; then
        pass_check
        return 0
    fi
    fail "$1: expected nothing, got: $(head -c 600 "$2")"
    return 1
}

assert_exists() {
    if [[ -e $2 ]]; then
        pass_check
        return 0
    fi
    fail "$1: $2 does not exist"
    return 1
}

assert_missing() {
    if [[ ! -e $2 ]]; then
        pass_check
        return 0
    fi
    fail "$1: $2 exists but should not"
    return 1
}

# assert_same_bytes WHAT EXPECTED_FILE ACTUAL_FILE
assert_same_bytes() {
    local out
    if [[ ! -f $2 || ! -f $3 ]]; then
        fail "$1: $( [[ -f $2 ]] || echo "$2 is missing ")$( [[ -f $3 ]] || echo "$3 is missing")"
        return 1
    fi
    if out=$(cmp -- "$2" "$3" 2>&1); then
        pass_check
        return 0
    fi
    fail "$1: content differs ($out; sizes $(stat -c %s "$2") vs $(stat -c %s "$3"))"
    return 1
}

# assert_same_text WHAT EXPECTED_FILE ACTUAL_FILE: shows a diff on failure.
assert_same_text() {
    local out
    if out=$(diff -u -- "$2" "$3" 2>&1); then
        pass_check
        return 0
    fi
    fail "$1: differs (- expected, + actual):
$(head -n 60 <<<"$out")"
    return 1
}

# --- running the program ---------------------------------------------------

# run_dp TAG ARGS...: runs discpress with stdout and stderr in files
# $WORK/TAG.out and $WORK/TAG.err; the status is left in DP_STATUS.
run_dp() {
    local tag=$1
    shift
    DP_OUT=$WORK/$tag.out
    DP_ERR=$WORK/$tag.err
    DP_STATUS=0
    "$DP" "$@" >"$DP_OUT" 2>"$DP_ERR" </dev/null || DP_STATUS=$?
}

# assert_status WHAT EXPECTED: checks DP_STATUS of the last run_dp.
assert_status() {
    if [[ $DP_STATUS == "$2" ]]; then
        pass_check
        return 0
    fi
    fail "$1: exit status $DP_STATUS, expected $2; stderr: $(head -c 600 "$DP_ERR")"
    return 1
}

# build_image TAG IMAGE ARGS...: a run that must succeed and leave an image
# of whole sectors with a volume descriptor at sector 16.
build_image() {
    local tag=$1 image=$2
    shift 2
    run_dp "$tag" -o "$image" "$@"
    assert_status "$tag: discpress $*" 0 || return 1
    if [[ ! -s $image ]]; then
        fail "$tag: no image written"
        return 1
    fi
    local size
    size=$(stat -c %s "$image")
    if ((size % SECTOR != 0 || size < 17 * SECTOR)); then
        fail "$tag: image size $size is not whole sectors past the descriptors"
        return 1
    fi
    assert_eq "$tag: standard identifier at sector 16" "CD001" "$(read_text "$image" $((16 * SECTOR + 1)) 5)"
    [[ -n ${DISCPRESS_COMPARE_WITH:-} ]] && compare_with_reference "$tag" "$image" "$@"
    return 0
}

# With DISCPRESS_COMPARE_WITH set to another discpress binary (an earlier
# build), every build_image runs both binaries once more with the same
# arguments and a fixed SOURCE_DATE_EPOCH far in the future (so that no time
# is clamped and the build time is the same), and appends to
# DISCPRESS_COMPARE_LOG one line per image: SAME or DIFF, the test and the
# tag. Refactoring checks use it to show that no image and no message changed.
compare_with_reference() {
    local tag=$1 image=$2
    shift 2
    local log=${DISCPRESS_COMPARE_LOG:-/dev/stderr} keep=$image.keep verdict=SAME
    local -a bins=("$DISCPRESS_COMPARE_WITH" "$DP") sums=()
    local i
    mv "$image" "$keep"
    for i in 0 1; do
        SOURCE_DATE_EPOCH=2000000000 "${bins[i]}" -o "$image" "$@" >/dev/null 2>"$WORK/$tag.cmp.raw" </dev/null
        # Messages start with the program's path; the heap figure differs
        # from run to run and the progress lines carry the clock; every
        # other message must match.
        grep -v -e 'estimate finish' -e '^Max brk space used' "$WORK/$tag.cmp.raw" |
            sed "s|${bins[i]}|discpress|g" >"$WORK/$tag.cmp.err$i"
        sums+=("$(sha256sum <"$image" 2>/dev/null | cut -c1-64)")
        if [[ -n ${DISCPRESS_COMPARE_KEEP:-} ]]; then
            mv "$image" "$WORK/$tag.cmp.image$i"
        else
            rm -f "$image"
        fi
    done
    mv "$keep" "$image"
    if [[ ${sums[0]} != "${sums[1]}" ]] || ! cmp -s "$WORK/$tag.cmp.err0" "$WORK/$tag.cmp.err1"; then
        verdict=DIFF
        diff "$WORK/$tag.cmp.err0" "$WORK/$tag.cmp.err1" | head -6 >>"$log"
        # DISCPRESS_COMPARE_KEEP names a directory that keeps both images
        # and their messages of each difference.
        if [[ -n ${DISCPRESS_COMPARE_KEEP:-} ]]; then
            local keep_dir
            keep_dir=$(mktemp -d "$DISCPRESS_COMPARE_KEEP/$tag.XXXXXX")
            cp "$WORK/$tag.cmp.image"* "$WORK/$tag.cmp.err"* "$keep_dir/" 2>/dev/null
        fi
    fi
    rm -f "$WORK/$tag.cmp.image"*
    echo "$verdict $(basename "$0") $tag ${sums[1]}" >>"$log"
}

# --- source trees ----------------------------------------------------------

random_file() {
    head -c "$2" /dev/urandom >"$1"
}

# make_tree ROOT < TABLE: builds a tree under ROOT from lines
# "kind|path|arg", one object a line, every path relative to ROOT (missing
# parent directories are made):
#   d|path           a directory
#   f|path|text      a file holding text and a newline (text has no '|')
#   r|path|N         a file of N random bytes
#   h|path|target    a hard link to the file target
#   l|path|target    a symbolic link whose value is target
# Fields after the third are the test's own columns and are ignored; blank
# lines and lines starting with # are ignored too. The modes are whatever
# the umask gives; fix_modes sets fixed ones.
make_tree() {
    local root=$1 kind path arg
    mkdir -p "$root"
    while IFS='|' read -r kind path arg _; do
        [[ -z $kind || $kind == \#* ]] && continue
        [[ $kind == d ]] || mkdir -p "$(dirname "$root/$path")"
        case $kind in
            d) mkdir -p "$root/$path" ;;
            f) printf '%s\n' "$arg" >"$root/$path" ;;
            r) random_file "$root/$path" "$arg" ;;
            h) ln "$root/$arg" "$root/$path" ;;
            l) ln -s "$arg" "$root/$path" ;;
            *) echo "make_tree: bad kind '$kind'" >&2; return 1 ;;
        esac
    done
}

# fix_modes ROOT: directories 755 and files 644, so that the Rock Ridge
# attributes do not depend on the umask.
fix_modes() {
    find "$1" -type d -exec chmod 755 {} + && find "$1" -type f -exec chmod 644 {} +
}

# --- raw image fields ------------------------------------------------------

# Unsigned bytes, one decimal number per line.
read_bytes() {
    od -An -v -tu1 -j "$2" -N "$3" -- "$1" | tr -s ' ' '\n' | sed '/^$/d'
}

read_hex() {
    od -An -v -tx1 -j "$2" -N "$3" -- "$1" | tr -d ' \n'
}

# Text of a field, with trailing NULs kept out.
read_text() {
    dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr -d '\000'
}

read_le16() {
    local -a b
    mapfile -t b < <(read_bytes "$1" "$2" 2)
    echo $((b[0] | b[1] << 8))
}

read_le32() {
    local -a b
    mapfile -t b < <(read_bytes "$1" "$2" 4)
    echo $((b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24))
}

read_be32() {
    local -a b
    mapfile -t b < <(read_bytes "$1" "$2" 4)
    echo $((b[3] | b[2] << 8 | b[1] << 16 | b[0] << 24))
}

read_be16() {
    local -a b
    mapfile -t b < <(read_bytes "$1" "$2" 2)
    echo $((b[1] | b[0] << 8))
}

# read_both32 IMAGE OFFSET: the value of a both-endian field, or
# "MISMATCH le/be" when its halves disagree.
read_both32() {
    local le be
    le=$(read_le32 "$1" "$2")
    be=$(read_be32 "$1" $(($2 + 4)))
    if [[ $le == "$be" ]]; then echo "$le"; else echo "MISMATCH $le/$be"; fi
}

read_both16() {
    local le be
    le=$(read_le16 "$1" "$2")
    be=$(read_be16 "$1" $(($2 + 2)))
    if [[ $le == "$be" ]]; then echo "$le"; else echo "MISMATCH $le/$be"; fi
}

sector_count() {
    echo $(($(stat -c %s "$1") / SECTOR))
}

# is_zero IMAGE OFFSET LENGTH: true when all those bytes are 0.
is_zero() {
    cmp -s -n "$3" <(dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null) /dev/zero \
        && [[ $(dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | wc -c) == "$3" ]]
}

# is_zero_sectors IMAGE FIRST COUNT
is_zero_sectors() {
    local n=$(($3 * SECTOR))
    [[ $(dd if="$1" bs=$SECTOR skip="$2" count="$3" 2>/dev/null | tr -d '\000' | wc -c) == 0 ]] \
        && [[ $(dd if="$1" bs=$SECTOR skip="$2" count="$3" 2>/dev/null | wc -c) == "$n" ]]
}

# extract_bytes IMAGE OFFSET LENGTH OUT
extract_bytes() {
    local off=$2 len=$3
    if ((off % SECTOR == 0 && len % SECTOR == 0)); then
        dd if="$1" of="$4" bs=$SECTOR skip=$((off / SECTOR)) count=$((len / SECTOR)) 2>/dev/null
    else
        tail -c +$((off + 1)) -- "$1" | head -c "$len" >"$4"
    fi
}

# mask_bytes IMAGE OFFSET LENGTH: zeroes a range in place (dates, ids).
mask_bytes() {
    dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc 2>/dev/null
}

# --- directory records and path tables, read through dpdump ----------------
# dpdump, the structure dump tool built beside discpress, reads the image;
# these helpers turn its dump or its listing (--list) into short lines for
# the scripts. dpdump checks every length, offset and both-endian field it
# reads; when it finds a fault (status 1) or cannot read the image (status
# 2), the helper prints a line starting with BAD and the test fails, even
# when the helper ran in a command substitution.

# fail_later WHAT: a failure noted from a subshell (a helper whose output is
# captured); it goes to standard error and e2e_finish counts it.
fail_later() {
    echo "FAIL [${CASE_NAME}]: $*" >&2
    echo "$*" >>"$WORK/failures.later"
}

# dpdump_text IMAGE DPDUMP-OPTION...: the dump of IMAGE without times. A
# missing dpdump or a dump that reports faults adds a BAD line and a failure.
dpdump_text() {
    local image=$1 status=0 err
    shift
    if [[ ! -x $DPDUMP ]]; then
        echo "BAD dpdump is not built beside $DP"
        fail_later "dpdump is not built beside $DP"
        return 1
    fi
    err=$(mktemp "$WORK/dpdump.XXXXXX")
    "$DPDUMP" --no-times "$@" "$image" 2>"$err" || status=$?
    if ((status != 0)); then
        echo "BAD dpdump $* $(basename "$image"): status $status: $(head -c 600 "$err")"
        fail_later "dpdump $* $image: status $status: $(head -c 600 "$err")"
    fi
    rm -f "$err"
    return $((status != 0))
}

# The perl helpers below read a dump: identifiers are quoted there, with \xNN
# for bytes outside printable ASCII and \" and \\ for quote and backslash.
# shellcheck disable=SC2016 # perl code, not shell
_DUMP_UNQUOTE='sub unq { my $s = shift; $s =~ s/\\x([0-9a-f]{2})|\\(.)/defined $1 ? chr(hex $1) : $2/ge; $s }'

# iso_walk IMAGE: prints one line per directory record below the root,
# "kind|/PATH|extent|size" with the identifiers exactly as recorded (kind d
# or f; a file in several extents has a line for each of its records), each
# directory's records in on-disc order, a directory's subdirectories after
# all its records. It reads dpdump's listing of the ISO9660 tree; a fault
# dpdump finds in the descriptors, path tables or records prints a line
# starting with BAD.
iso_walk() {
    dpdump_text "$1" --list --iso | perl -e "$_DUMP_UNQUOTE"'
        my %records;
        while (<STDIN>) {
            if (/^BAD /) { print; next }
            chomp;
            my ($tree, $type, $sector, $size, $path, $extents) = split /\t/;
            next unless $tree eq "iso" && $path ne "/";
            my ($dir) = $path =~ m{^(.*)/[^/]*$};
            my @parts = defined $extents ? map { [split /:/] } split /,/, $extents
                                         : ([$sector, $size]);
            push @{$records{$dir eq "" ? "/" : $dir}}, [$type, $path, @parts];
        }
        sub walk {
            my @subdirs;
            for (@{$records{$_[0]}}) {
                my ($kind, $path, @parts) = @$_;
                print "$kind|", unq($path), "|$_->[0]|$_->[1]\n" for @parts;
                push @subdirs, $path if $kind eq "d" && $records{$path};
            }
            walk($_) for @subdirs;
        }
        walk("/") if $records{"/"};'
}

# iso_path_table IMAGE L|M: prints "number|parent|extent|identifier" for
# each record of the type L (little-endian) or M (big-endian) path table;
# the one-byte identifiers 0 and 1 print as \x00 and \x01.
iso_path_table() {
    dpdump_text "$1" --iso | perl -e "$_DUMP_UNQUOTE"'
        my ($which, $on, $table, @l, @m) = ($ARGV[0], 0, "");
        while (<STDIN>) {
            if (/^BAD /) { print; next }
            if (/^iso: /) { $on = $_ eq "iso: path tables\n"; next }
            next unless $on;
            if (/^  (?:!! )?(L|M) path table at sector \d+(?:: (the same))?/) {
                $table = $1;
                @m = @l if $table eq "M" && defined $2;
                next;
            }
            if (/^  \S/) { $table = ""; next }
            next unless /^    (\d+): parent (\d+) extent (\d+) ea \d+ "((?:[^"\\]|\\.)*)"$/;
            my ($number, $parent, $extent, $name) = ($1, $2, $3, $4);
            $name = unq($name) unless $name =~ /^\\x0[01]$/;
            push @{$table eq "L" ? \@l : \@m}, "$number|$parent|$extent|$name\n" if $table;
        }
        print $which eq "L" ? @l : @m;' "$2"
}

# iso_descriptors IMAGE: the volume descriptor set as dpdump reads it, one
# "SECTOR:TYPE" per descriptor up to the terminator (TYPE the number of the
# type byte: 0 boot record, 1 primary, 2 supplementary or enhanced, 3
# partition, 255 terminator).
iso_descriptors() {
    dpdump_text "$1" --iso | awk '
        /^BAD / { print; next }
        /^iso: / { on = ($0 == "iso: volume descriptors"); next }
        !on || !/^  sector [0-9]+: / || / version block/ { next }
        { sector = $2; sub(/:$/, "", sector); type = $3
          if (type == "boot") t = 0; else if (type == "primary") t = 1
          else if (type == "supplementary" || type == "enhanced") t = 2
          else if (type == "partition") t = 3; else if (type == "terminator") t = 255
          else if (type == "type") t = $4; else t = "?" type
          print sector ":" t }'
}

# pvd_field IMAGE NAME: the number after NAME in the primary volume
# descriptor as dpdump shows it (space_size, path_table_size, l_table, ...;
# "extent" and "size" are the root record's).
pvd_field() {
    dpdump_text "$1" --iso | awk -v name="$2" '
        /^BAD / { print; next }
        /^  sector [0-9]+: / { on = / primary version /; next }
        on && !done { for (i = 1; i < NF; i++) if ($i == name) { print $(i + 1); done = 1; break } }'
}

# iso_records IMAGE: one line per directory record of the ISO9660 tree,
# "/PATH|length|flags|entry|entry...", "." and ".." included (as /DIR/. and
# /DIR/..), the record's length and its flags byte in decimal, the entries of its
# system use area as dpdump decodes them, in order ("XA ...", "AA ...",
# "NM ...", a "continuation at block B offset O" line followed by that
# area's entries, or "system use HEX" for bytes that are not SUSP entries).
# Faults print BAD lines, as for iso_walk.
iso_records() {
    dpdump_text "$1" --iso | perl -e "$_DUMP_UNQUOTE"'
        my ($on, $dir, $line) = (0, "", undef);
        sub put { print "$line\n" if defined $line; $line = undef }
        while (<STDIN>) {
            chomp;
            if (/^BAD /) { put(); print "$_\n"; next }
            if (/^iso: /) { put(); $on = $_ eq "iso: directories"; next }
            next unless $on;
            if (/^  directory \d+ "((?:[^"\\]|\\.)*)" /) { put(); $dir = $1 eq "/" ? "" : $1; next }
            if (/^    ("(?:[^"\\]|\\.)*"|\.|\.\.) length (\d+) extent \d+ size \d+ flags 0x([0-9a-f]+)/) {
                put();
                my ($name, $length, $flags) = ($1, $2, hex $3);
                $name =~ s/^"(.*)"$/$1/;
                $line = unq("$dir/$name") . "|$length|$flags";
                next;
            }
            if (defined $line && /^      +(.*)$/) { $line .= "|$1"; next }
            put();
        }
        put();'
}

# --- independent readers ---------------------------------------------------
# Each lister prints "kind|/PATH" lines (kind d or f), sorted, with the names
# as that reader shows them.

list_7zz() {
    7zz l -slt -ba -- "$1" 2>&1 | awk '
        /^Path = / { p = substr($0, 8) }
        /^Folder = / { if (p != "") print (($3 == "+") ? "d" : "f") "|/" p; p = "" }' | LC_ALL=C sort
}

list_bsdtar() {
    bsdtar -tvf "$1" --options 'iso9660:!rockridge,iso9660:!joliet' 2>&1 | awk '
        { kind = (substr($1, 1, 1) == "d") ? "d" : "f"
          p = $0; for (i = 0; i < 8; i++) sub(/^[^ ]+ +/, "", p); sub(/ link to .*$/, "", p)
          sub(/^\.\//, "", p); sub(/\/$/, "", p)
          if (p != "." && p != "") print kind "|/" p }' | LC_ALL=C sort
}

list_isoinfo() {
    iso-info --no-header -l "$1" 2>&1 | awk '
        /^\/.*:$/ { dir = substr($0, 1, length($0) - 1); next }
        /\[LSN/ { kind = ($1 == "d") ? "d" : "f"
                  name = $0; sub(/^.*[0-9][0-9]:[0-9][0-9]:[0-9][0-9]  /, "", name)
                  if (name != "." && name != "..") print kind "|" dir name }' | LC_ALL=C sort
}

# Names as the readers show plain ISO9660 identifiers: 7-Zip and bsdtar drop
# the ";version" and then a trailing "."; iso-info also lower-cases.
normalise_names() {
    sed -E 's/;[0-9]*(\/|$)/\1/g; s/\.(\/|$)/\1/g'
}

normalise_names_lower() {
    normalise_names | tr '[:upper:]' '[:lower:]'
}

extract_7zz() {
    mkdir -p "$2" && 7zz x -y -o"$2" -- "$1" >/dev/null 2>&1
}

extract_bsdtar() {
    mkdir -p "$2" && bsdtar -xf "$1" --options 'iso9660:!rockridge,iso9660:!joliet' -C "$2" 2>/dev/null
}

# --- QEMU ----------------------------------------------------------------

# wait_for_serial PID SERIAL TENTHS TEXT...: waits until the file SERIAL
# holds one of the fixed TEXTs, the process PID ends, or TENTHS tenths of a
# second pass; then ends the process.
wait_for_serial() {
    local pid=$1 serial=$2 tenths=$3 text i
    shift 3
    local -a patterns=()
    for text in "$@"; do patterns+=(-e "$text"); done
    for ((i = 0; i < tenths; i++)); do
        grep -qF "${patterns[@]}" "$serial" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

# --- the Linux kernel as a reader (kread) ----------------------------------
# kread boots a kernel in QEMU, mounts an image with the kernel's own driver
# and prints a manifest of what it sees; kmanifest prints the same for a
# source tree. Both live in the shared tools beside the repository.

# need_kread: sets KREAD and KMANIFEST, or skips the test when kread is
# missing or not set up.
need_kread() {
    local dir cache=${KREAD_CACHE:-/var/cache/kread}
    dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/shared/tools/kread
    KREAD=$dir/kread
    KMANIFEST=$dir/kmanifest
    [[ -x $KREAD && -x $KMANIFEST ]] || skip_test "kread not found in $dir"
    [[ -f $cache/initrd.cpio && -f $cache/kernel/vmlinuz && -x $cache/kmanifest ]] \
        || skip_test "kread is not set up: run $dir/kread-setup as root"
    KREAD_JOBS=()
}

# kread_start TAG IMAGE [KREAD OPTION...]: reads IMAGE with the kernel in
# the background (at most KREAD_PARALLEL at once, default 3); kread_wait
# waits for all of them. The manifest goes to $WORK/TAG.kread, the run and
# kernel messages to $WORK/TAG.kread.err, the exit status to
# $WORK/TAG.kread.rc. A VM that gives no result is started once more.
kread_start() {
    local tag=$1 image=$2
    shift 2
    while (($(jobs -rp | wc -l) >= ${KREAD_PARALLEL:-3})); do
        wait -n || true
    done
    rm -f "$WORK/$tag.kread.rc"
    {
        local rc=0 try
        for try in 1 2; do
            rc=0
            "$KREAD" "$image" "$@" >"$WORK/$tag.kread" 2>"$WORK/$tag.kread.err" || rc=$?
            # 3: the VM gave no result (a busy machine); once more.
            ((rc == 3)) || break
        done
        echo "$rc" >"$WORK/$tag.kread.rc"
    } &
    KREAD_JOBS+=($!)
}

kread_wait() {
    local pid
    for pid in "${KREAD_JOBS[@]}"; do
        wait "$pid" || true
    done
    KREAD_JOBS=()
}

# manifest_body: a manifest without its markers and its root "." line (the
# root's mode, times and link count are whatever the image records).
manifest_body() {
    sed -e '/^=== manifest \(begin\|end\) ===$/d' \
        -e '/^\([^ ]* \)\{8\}\.$/d'
}

# expected_manifest DIR IGNORE: the manifest of a source tree, as
# manifest_body prints it, with the fields IGNORE (kmanifest --ignore)
# blanked.
expected_manifest() {
    "$KMANIFEST" --ignore "$2" "$1" | manifest_body
}

# kread_body TAG: the manifest of a finished kernel read, as manifest_body
# prints it; fails the check WHAT and returns 1 when the read did not
# succeed.
kread_body() {
    local tag=$1 rc
    rc=$(cat "$WORK/$tag.kread.rc" 2>/dev/null || echo "none (not run)")
    if [[ $rc != 0 ]]; then
        fail "$tag: kread exit status $rc: $(grep -av '^\[ *[0-9.]*\] \(sr\|scsi\)' "$WORK/$tag.kread.err" 2>/dev/null | head -c 2000)"
        return 1
    fi
    manifest_body <"$WORK/$tag.kread"
}

# assert_kread WHAT TAG EXPECTED_FILE [FILTER]: the kernel read TAG
# succeeded and shows exactly the manifest in EXPECTED_FILE. FILTER, a sed
# script, is applied to the kernel's manifest first (to set aside entries
# that are checked on their own).
assert_kread() {
    local what=$1 tag=$2 expected=$3 filter=${4:-}
    kread_body "$tag" >"$WORK/$tag.kread.body" || return 1
    if [[ -n $filter ]]; then
        sed -e "$filter" "$WORK/$tag.kread.body" >"$WORK/$tag.kread.filtered"
        assert_same_text "$what" "$expected" "$WORK/$tag.kread.filtered"
    else
        assert_same_text "$what" "$expected" "$WORK/$tag.kread.body"
    fi
}

# le16_hex N, le32_hex N: N as little-endian bytes in hex.
le16_hex() {
    printf '%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255))
}

le32_hex() {
    printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
