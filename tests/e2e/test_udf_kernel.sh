#!/usr/bin/env bash
# UDF names read by the Linux kernel's udf driver (kread --fs udf): long
# names and the characters Joliet replaces come through whole, with and
# without -J, and a directory of long names holds its files; also beside an
# HFS volume, whose trees follow the files inside the UDF partition.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_kread

cd "$WORK" || exit 1

# kernel_view IMAGE: names and contents as the kernel's udf driver shows
# them; its messages in last.err.
kernel_view() {
    "$KREAD" "$1" --fs udf --ignore mode,uid,gid,mtime,dsize,dnlink 2>"$WORK/last.err" |
        manifest_body
}

mkdir -p src
long=$(printf 'n%.0s' {1..200})
mkdir -p "src/$(printf 'd%.0s' {1..180})"
printf 'inner\n' >"src/$(printf 'd%.0s' {1..180})/inner.txt"
for f in "$long" 'x:y*z?w\v' 'a;b' "$(printf '\xe2\x82\xac%.0s' {1..80})" $'caf\xc3\xa9'; do
    printf '%s\n' "$f" >"src/$f"
done
expected_manifest src mode,uid,gid,mtime,dsize,dnlink >want
for variant in "udf" "udf -J" "udf -hfs"; do
    begin_case "-$variant"
    tag=${variant// /}
    # shellcheck disable=SC2086 # the variant is two options
    build_image "$tag" "$tag.iso" -quiet -$variant src || continue
    kernel_view "$tag.iso" >"$tag.kread"
    assert_same_text "kernel view" want "$tag.kread"
    assert_not_contains "kernel messages" last.err "UDF-fs: error"
done

e2e_finish
