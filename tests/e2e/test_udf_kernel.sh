#!/usr/bin/env bash
# UDF names read by the Linux kernel's udf driver (kread --fs udf): long
# names and the characters Joliet replaces come through whole, with and
# without -J, and a directory of long names holds its files.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

KREAD="$(cd "$(dirname "$0")/../../.." && pwd)/shared/tools/kread/kread"
[[ -x $KREAD ]] || skip_test "kread is not set up"
KMANIFEST="$(dirname "$KREAD")/kmanifest"
[[ -x $KMANIFEST ]] || skip_test "kmanifest is not set up"

cd "$WORK" || exit 1

# manifest TOOL ARGS...: the manifest lines without the root, names and
# contents only.
manifest() {
    local tool=$1
    shift
    "$tool" --ignore mode,uid,gid,mtime,dsize,dnlink "$@" 2>"$WORK/last.err" |
        sed -n '/^=== manifest begin/,/^=== manifest end/p' | sed '1d;$d' | awk '$NF != "."'
}

mkdir -p src
long=$(printf 'n%.0s' {1..200})
mkdir -p "src/$(printf 'd%.0s' {1..180})"
printf 'inner\n' >"src/$(printf 'd%.0s' {1..180})/inner.txt"
for f in "$long" 'x:y*z?w\v' 'a;b' "$(printf '\xe2\x82\xac%.0s' {1..80})" $'caf\xc3\xa9'; do
    printf '%s\n' "$f" >"src/$f"
done
manifest "$KMANIFEST" src >want
for variant in "udf" "udf -J"; do
    begin_case "-$variant"
    tag=${variant// /}
    # shellcheck disable=SC2086 # the variant is two options
    build_image "$tag" "$tag.iso" -quiet -$variant src || continue
    manifest "$KREAD" "$tag.iso" --fs udf >"$tag.kread"
    assert_same_text "kernel view" want "$tag.kread"
    assert_not_contains "kernel messages" last.err "UDF-fs: error"
done

e2e_finish
