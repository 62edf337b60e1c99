#!/usr/bin/env bash
# HFS hybrids read back by the Linux kernel's hfs driver (kread --fs hfs):
# names converted from the input character set (UTF-8 sequences as one
# character), clashes found after conversion; directories relocated for
# depth at their real places.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

KREAD="$(cd "$(dirname "$0")/../../.." && pwd)/shared/tools/kread/kread"
[[ -x $KREAD ]] || skip_test "kread is not set up"
KMANIFEST="$(dirname "$KREAD")/kmanifest"
[[ -x $KMANIFEST ]] || skip_test "kmanifest is not set up"

cd "$WORK" || exit 1

# hfs_view TAG IMAGE [KREAD OPTIONS]: the kernel's HFS manifest, names in
# UTF-8, without the root and the Desktop files; messages in TAG.kread.err.
hfs_view() {
    local tag=$1 image=$2
    shift 2
    "$KREAD" "$image" --fs hfs --mount-opts codepage=macroman,iocharset=utf8 \
        --ignore mode,uid,gid,mtime,dsize,dnlink "$@" 2>"$tag.kread.err" |
        sed -n '/^=== manifest begin/,/^=== manifest end/p' | sed '1d;$d' |
        awk '$NF != "." && $NF != "Desktop" && $0 !~ / Desktop D[BF]$/' >"$tag.kread"
}

# expected_view DIR: the same fields of a source tree (HFS has no links).
expected_view() {
    "$KMANIFEST" --ignore mode,uid,gid,mtime,dsize,dnlink "$1" |
        sed -n '/^=== manifest begin/,/^=== manifest end/p' | sed '1d;$d' | awk '$NF != "."'
}

begin_case "HFS names from the input character set"
# Latin-1 and UTF-8 names side by side; in clash/ the two spellings of
# "café" become the same Macintosh name, so the second is renamed.
mkdir -p names/latin names/utf names/clash
printf 'latin\n' >names/latin/$'caf\xe9'
printf 'utf\n' >names/utf/Grüße
printf 'euro\n' >names/utf/€uro
printf 'none\n' >names/utf/中
printf 'one\n' >names/clash/$'caf\xe9'
printf 'two\n' >names/clash/café
build_image names names.iso -hfs -input-charset iso8859-1 names
assert_contains "clash renamed" "$DP_ERR" "Using HFS name: "
hfs_view names names.iso
mkdir -p want/latin want/utf want/clash
cp names/latin/$'caf\xe9' want/latin/café
cp names/utf/Grüße want/utf/Grüße
cp names/utf/€uro want/utf/€uro
cp names/utf/中 want/utf/_
# The directory lists the file named first in HFS order under its own name.
cp names/clash/$'caf\xe9' want/clash/café
cp names/clash/café want/clash/café_
assert_same_text "kernel view" <(expected_view want) names.kread

begin_case "directories relocated for depth"
# With -R, 8 and 8b are moved to rr_moved in the ISO9660 tree; HFS shows
# them, and the directory below 8, at their real places.
mkdir -p deep/1/2/3/4/5/6/7/8/9 deep/1/2/3/4/5/6/7/8b
printf 'eight\n' >deep/1/2/3/4/5/6/7/8/f
printf 'nine\n' >deep/1/2/3/4/5/6/7/8/9/g
printf 'other\n' >deep/1/2/3/4/5/6/7/8b/h
printf 'seven\n' >deep/1/2/3/4/5/6/7/s
build_image deep deep.iso -hfs -R deep
hfs_view deep deep.iso
assert_same_text "kernel view" <(expected_view deep) deep.kread

e2e_finish
