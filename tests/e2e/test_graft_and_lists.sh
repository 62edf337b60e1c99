#!/usr/bin/env bash
# Where sources land and which of them do: graft points, path lists (a file,
# standard input, a list alone), exclusion and hiding patterns and list
# files, the hidden attribute, sort weights ordering the file data, and the
# start-up defaults file. Images are read back with 7-Zip, bsdtar and
# iso-info, and with our own walk of the directory records.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"
EXPECTED=$(cd "$(dirname "$0")" && pwd)/expected
# No defaults file from the directory the suite runs in.
cd "$WORK" || exit 1
export HOME=$WORK/nohome DISCPRESSRC=

make_tree "$WORK/src" <<'EOF'
r|a.txt|100
r|main.o|50
r|sub/b.txt|3000
r|sub/deep.o|10
EOF
make_tree "$WORK/other" <<'EOF'
r|c.txt|200
r|sub/d.txt|300
EOF
make_tree "$WORK/more" <<'EOF'
r|e.txt|400
EOF
random_file "$WORK/file1" 1234

# check_listing TAG IMAGE EXPECTED_FILE: the three readers list exactly the
# expected "kind|/PATH" lines (normalised ISO9660 names).
check_listing() {
    local tag=$1 image=$2 expected=$3
    if have 7zz; then
        list_7zz "$image" | normalise_names >"$WORK/$tag.7zz"
        assert_same_text "$tag: 7zz listing" "$expected" "$WORK/$tag.7zz"
    fi
    if have bsdtar; then
        list_bsdtar "$image" | normalise_names >"$WORK/$tag.bsdtar"
        assert_same_text "$tag: bsdtar listing" "$expected" "$WORK/$tag.bsdtar"
    fi
    if have iso-info; then
        list_isoinfo "$image" | normalise_names_lower >"$WORK/$tag.isoinfo"
        tr '[:upper:]' '[:lower:]' <"$expected" >"$WORK/$tag.expected.lower"
        assert_same_text "$tag: iso-info listing" "$WORK/$tag.expected.lower" "$WORK/$tag.isoinfo"
    fi
}

# check_content TAG IMAGE IMAGE_PATH SOURCE: 7-Zip extracts the file with
# the source's bytes.
check_content() {
    local tag=$1 image=$2 path=$3 source=$4
    have 7zz || return 0
    [[ -d $WORK/$tag.x ]] || extract_7zz "$image" "$WORK/$tag.x"
    assert_same_bytes "$tag: content of $path" "$source" "$WORK/$tag.x/$path"
}

# lsn_of IMAGE NAME: the first sector iso-info gives for a file name.
lsn_of() {
    iso-info --no-header -l "$1" 2>/dev/null | awk -v n="$2" '
        /\[LSN/ { name = $0; sub(/^.*[0-9][0-9]:[0-9][0-9]:[0-9][0-9]  /, "", name)
                  if (name == n) { sub(/^.*\[LSN */, ""); sub(/\].*$/, ""); print; exit } }'
}

# record_flags IMAGE PATH: the file flags byte (decimal) of the record
# /PATH of the ISO9660 tree, "missing" when there is none.
record_flags() {
    iso_records "$1" | awk -F'|' -v p="$2" '
        found { next } /^BAD / { print; found = 1 } $1 == p { print $3; found = 1 }
        END { if (!found) print "missing" }'
}

# Cases of where the sources land: a tree (the sources above and the list
# files below), options, and the expected listing of the ISO9660 tree in
# expected/graft_and_lists_TAG.list (dpdump --list --iso: type, sector,
# size and name of every record). The three readers must list the same
# names. After an intended change, rewrite the expected listings with
#   DPDUMP_UPDATE=1 bash tests/e2e/test_graft_and_lists.sh build/discpress
# and review the difference in git before committing it.
printf '%s\n' "docs/=$WORK/src" "one=$WORK/file1" >"$WORK/paths"
printf '%s\n' "$WORK/more" "$WORK/file1" >"$WORK/paths2"
printf '%s\n' "$WORK/other/sub" >"$WORK/exclude"
printf '%s\n' "c.txt" >"$WORK/hide"

# check_case TAG TITLE OPTIONS: OPTIONS split at blanks, @W@ standing for
# the work directory.
check_case() {
    local tag=$1 image=$WORK/$1.iso expected=$EXPECTED/graft_and_lists_$1.list
    local -a options
    read -r -a options <<<"${3//@W@/$WORK}"
    begin_case "$2"
    build_image "$tag" "$image" "${options[@]}" || return
    dpdump_text "$image" --list --iso >"$WORK/$tag.list"
    [[ ${DPDUMP_UPDATE:-0} == 1 ]] && cp "$WORK/$tag.list" "$expected"
    assert_same_text "$tag: listing of the ISO9660 tree" "$expected" "$WORK/$tag.list"
    awk -F'\t' '$1 == "iso" && $5 != "/" { print ($2 == "d" ? "d" : "f") "|" $5 }' "$expected" |
        normalise_names | LC_ALL=C sort >"$WORK/$tag.expected"
    check_listing "$tag" "$image" "$WORK/$tag.expected"
}

# tag | title | options
while IFS='|' read -r tag title options; do
    [[ -z $tag ]] && continue
    check_case "$tag" "$title" "$options"
done <<'EOF'
graft|graft points|-graft-points docs/=@W@/src a/b/c=@W@/file1 x\=y=@W@/file1 merged/=@W@/other merged/=@W@/more
plist|path list from a file, after a command-line specification|-graft-points -path-list @W@/paths top/=@W@/more
plist_only|path list alone, from a file, first line included|-path-list @W@/paths2
excl|exclusion by short name, by full path and from a list file|-m *.o -x @W@/src/sub/b.txt -exclude-list @W@/exclude @W@/src @W@/other
slash|a path pattern's '*' does not cross '/'|-m @W@/src/*.o @W@/src
hide|hiding from the ISO9660 tree|-hide *.o -hide-list @W@/hide @W@/src @W@/other
EOF

begin_case "graft points: the files' bytes"
check_content graft "$WORK/graft.iso" A/B/C "$WORK/file1"
check_content graft "$WORK/graft.iso" X_Y "$WORK/file1"
check_content graft "$WORK/graft.iso" DOCS/SUB/B.TXT "$WORK/src/sub/b.txt"
check_content graft "$WORK/graft.iso" MERGED/E.TXT "$WORK/more/e.txt"
check_content graft "$WORK/graft.iso" MERGED/SUB/D.TXT "$WORK/other/sub/d.txt"
check_content plist "$WORK/plist.iso" ONE "$WORK/file1"

begin_case "path list alone, from standard input"
printf '%s\n' "$WORK/more" "$WORK/other" | "$DP" -quiet -o "$WORK/stdin.iso" -path-list - \
    >/dev/null 2>"$WORK/stdin.err"
assert_eq "exit status" 0 $?
printf '%s\n' "d|/SUB" "f|/C.TXT" "f|/E.TXT" "f|/SUB/D.TXT" | LC_ALL=C sort >"$WORK/stdin.expected"
check_listing stdin "$WORK/stdin.iso" "$WORK/stdin.expected"
check_content stdin "$WORK/stdin.iso" E.TXT "$WORK/more/e.txt"

begin_case "an empty path list"
: >"$WORK/nopaths"
run_dp nopaths -o "$WORK/nopaths.iso" -path-list "$WORK/nopaths"
assert_status "empty path list" 1
assert_contains "message" "$DP_ERR" "Missing pathspec."

begin_case "exclusion: the verbose note"
run_dp excl_v -o "$WORK/excl_v.iso" -v -v -m '*.o' "$WORK/src"
assert_contains "verbose note" "$DP_ERR" "Excluded by match: $WORK/src/main.o"

begin_case "hiding: no hidden name in the records"
walk=$(iso_walk "$WORK/hide.iso")
[[ $walk != *.O* && $walk != *C.TXT* ]] && pass_check || fail "hidden names in the records: $walk"

begin_case "the hidden attribute sets the existence bit"
printf '%s\n' "$WORK/src/sub/b.txt" >"$WORK/hidden"
build_image hidden "$WORK/hidden.iso" -hidden a.txt -hidden-list "$WORK/hidden" "$WORK/src"
for want in "/A.TXT;1|1" "/MAIN.O;1|0" "/SUB|2" "/SUB/B.TXT;1|1" "/SUB/DEEP.O;1|0"; do
    assert_eq "${want%|*} flags" "${want#*|}" "$(record_flags "$WORK/hidden.iso" "${want%|*}")"
done

begin_case "sort weights put chosen files first"
if have iso-info; then
    build_image unsorted "$WORK/unsorted.iso" "$WORK/src"
    first=$(lsn_of "$WORK/unsorted.iso" a.txt)
    # Later lines win: deep.o gets 30 over the directory's 20; b.txt
    # inherits 20 from its directory; main.o 10; a.txt keeps 0.
    printf '%s\n' "$WORK/src/sub 20" "$WORK/src/sub/deep.o 5" "$WORK/src/sub/deep.o	30" \
        "$WORK/src/main.o 10" >"$WORK/sortfile"
    build_image sorted "$WORK/sorted.iso" -sort "$WORK/sortfile" "$WORK/src"
    # Sizes in sectors: deep.o 1, b.txt 2, main.o 1, a.txt 1.
    assert_eq "deep.o first" "$first" "$(lsn_of "$WORK/sorted.iso" deep.o)"
    assert_eq "b.txt second" $((first + 1)) "$(lsn_of "$WORK/sorted.iso" b.txt)"
    assert_eq "main.o third" $((first + 3)) "$(lsn_of "$WORK/sorted.iso" main.o)"
    assert_eq "a.txt last" $((first + 4)) "$(lsn_of "$WORK/sorted.iso" a.txt)"
    assert_eq "same size" "$(sector_count "$WORK/unsorted.iso")" "$(sector_count "$WORK/sorted.iso")"
    check_content sorted "$WORK/sorted.iso" SUB/DEEP.O "$WORK/src/sub/deep.o"
    check_content sorted "$WORK/sorted.iso" SUB/B.TXT "$WORK/src/sub/b.txt"
    check_content sorted "$WORK/sorted.iso" A.TXT "$WORK/src/a.txt"
fi

begin_case "list file and sort file faults"
run_dp nolist -o "$WORK/x.iso" -exclude-list "$WORK/absent" "$WORK/src"
assert_status "missing exclude list" 2
assert_contains "message" "$DP_ERR" "Can't open excluded file list $WORK/absent"
run_dp nohidelist -o "$WORK/x.iso" -hide-list "$WORK/absent" "$WORK/src"
assert_contains "hide-list message" "$DP_ERR" "Can't open excluded ISO-9660 file list $WORK/absent"
run_dp nosort -o "$WORK/x.iso" -sort "$WORK/absent" "$WORK/src"
assert_status "missing sort file" 2
assert_contains "message" "$DP_ERR" "Can't open sort file list $WORK/absent"
printf 'no-separator\n' >"$WORK/badsort"
run_dp badsort -o "$WORK/x.iso" -sort "$WORK/badsort" "$WORK/src"
assert_status "bad sort line" 255
printf 'Incorrect sort file format\n\tno-separator\n' >"$WORK/badsort.expected"
tail -n 2 "$DP_ERR" | sed 's/^[^:]*: Incorrect/Incorrect/' >"$WORK/badsort.got"
assert_same_text "bad sort line message" "$WORK/badsort.expected" "$WORK/badsort.got"

begin_case "defaults file from HOME and from DISCPRESSRC"
mkdir -p "$WORK/home"
printf 'PUBL=HOME PUBLISHER\nVOLI=HOMEVOL\n' >"$WORK/home/.discpressrc"
printf 'PUBL = ENV PUBLISHER\nVOLI=ENVVOL\n' >"$WORK/envrc"
pvd_text() { read_text "$1" $((16 * SECTOR + $2)) "$3" | sed 's/ *$//'; }
HOME=$WORK/home build_image home "$WORK/home.iso" "$WORK/more"
assert_eq "publisher from HOME" "HOME PUBLISHER" "$(pvd_text "$WORK/home.iso" 318 128)"
assert_eq "volume id from HOME" "HOMEVOL" "$(pvd_text "$WORK/home.iso" 40 32)"
HOME=$WORK/home DISCPRESSRC=$WORK/envrc build_image env "$WORK/env.iso" "$WORK/more"
assert_eq "publisher from DISCPRESSRC" "ENV PUBLISHER" "$(pvd_text "$WORK/env.iso" 318 128)"
assert_eq "volume id from DISCPRESSRC" "ENVVOL" "$(pvd_text "$WORK/env.iso" 40 32)"
HOME=$WORK/home DISCPRESSRC=$WORK/envrc build_image cmdline "$WORK/cmdline.iso" -V CMDVOL "$WORK/more"
assert_eq "-V wins" "CMDVOL" "$(pvd_text "$WORK/cmdline.iso" 40 32)"
assert_eq "publisher still from the file" "ENV PUBLISHER" "$(pvd_text "$WORK/cmdline.iso" 318 128)"
build_image nodefaults "$WORK/nodefaults.iso" "$WORK/more"
assert_eq "no file: default volume id" "CDROM" "$(pvd_text "$WORK/nodefaults.iso" 40 32)"

e2e_finish
