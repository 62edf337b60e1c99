#!/usr/bin/env bash
# Output forms: the image on standard output (a file or a pipe) equals the
# -o image; -split-output pieces join to the same image; an output that is
# the previous session is refused; unopenable and full outputs fail with a
# message and a non-zero status; a run that fails leaves an existing output
# file (or its pieces) as it was, and no temporary file beside it.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

SRC=$WORK/src
make_tree "$SRC" <<'EOF'
r|zero|0
r|one|1
r|big.bin|100001
d|dir
r|dir/inner.txt|5000
EOF

# masked IMAGE OUT: a copy without what differs between two runs of the
# same tree: the PVD dates (813-880) and the version block (sector 18: time
# and command line).
masked() {
    cp -- "$1" "$2"
    mask_bytes "$2" $((16 * SECTOR + 813)) 68
    mask_bytes "$2" $((18 * SECTOR)) $SECTOR
}

begin_case "-o image"
build_image file "$WORK/file.iso" -quiet "$SRC" && masked "$WORK/file.iso" "$WORK/file.masked"

# tag | how standard output is connected
STDOUT_CASES='
stdout_file|file
stdout_pipe|pipe
'
while IFS='|' read -r tag how; do
    [[ -z $tag ]] && continue
    begin_case "image on standard output ($how)"
    DP_STATUS=0
    if [[ $how == pipe ]]; then
        "$DP" -quiet "$SRC" 2>"$WORK/$tag.err" | cat >"$WORK/$tag.iso" || DP_STATUS=$?
    else
        "$DP" -quiet "$SRC" >"$WORK/$tag.iso" 2>"$WORK/$tag.err" || DP_STATUS=$?
    fi
    DP_ERR=$WORK/$tag.err
    assert_status "discpress -quiet SRC > $how" 0
    assert_empty_file "stderr" "$WORK/$tag.err"
    masked "$WORK/$tag.iso" "$WORK/$tag.masked"
    assert_same_bytes "image on standard output equals the -o image (dates masked)" \
        "$WORK/file.masked" "$WORK/$tag.masked"
done <<<"$STDOUT_CASES"

begin_case "-o /dev/stdout is written directly, into the file standard output is"
mkdir -p "$WORK/direct"
printf 'old' >"$WORK/direct/out.iso"
ln "$WORK/direct/out.iso" "$WORK/direct/link.iso"
DP_STATUS=0
"$DP" -quiet -o /dev/stdout "$SRC" >"$WORK/direct/out.iso" 2>"$WORK/direct.err" || DP_STATUS=$?
DP_ERR=$WORK/direct.err
assert_status "discpress -o /dev/stdout > file" 0
masked "$WORK/direct/link.iso" "$WORK/direct.masked"
assert_same_bytes "the same file written (its other link shows the image)" \
    "$WORK/file.masked" "$WORK/direct.masked"
assert_eq "no other file" "$(printf 'link.iso\nout.iso')" "$(ls -A "$WORK/direct")"

begin_case "-split-output"
mkdir -p "$WORK/split"
run_dp split -quiet -split-output -o "$WORK/split/img" "$SRC"
assert_status "discpress -split-output" 0
assert_exists "first piece" "$WORK/split/img_00"
assert_missing "no file under the output name itself" "$WORK/split/img"
assert_missing "no second piece for a small image" "$WORK/split/img_01"
if [[ -e $WORK/split/img_00 ]]; then
    cat "$WORK"/split/img_* >"$WORK/split.iso"
    masked "$WORK/split.iso" "$WORK/split.masked"
    assert_same_bytes "joined pieces equal the -o image (dates masked)" "$WORK/file.masked" "$WORK/split.masked"
fi

begin_case "output that cannot be opened"
mkdir -p "$WORK/a_directory"
run_dp dir_output -quiet -o "$WORK/a_directory" "$SRC"
assert_status "status is the system error (EISDIR)" 21
assert_contains "message" "$DP_ERR" "Unable to open disc image file"

begin_case "output that is the previous session"
# By its own name, a hard link or a symbolic link, either way round: refused
# before anything is written, the previous session left as it was.
build_image session1 "$WORK/s1.iso" -quiet "$SRC"
cp "$WORK/s1.iso" "$WORK/s1.copy"
ln "$WORK/s1.iso" "$WORK/s1.hard"
ln -s "$WORK/s1.iso" "$WORK/s1.sym"
NEXT="0,$(sector_count "$WORK/s1.iso")"
# tag | -M | -o
while IFS='|' read -r tag previous output; do
    [[ -z $tag ]] && continue
    run_dp "same_$tag" -quiet -M "$WORK/$previous" -C "$NEXT" -o "$WORK/$output" "$SRC"
    assert_status "$tag: refused" 255
    assert_contains "$tag: message" "$DP_ERR" "The image file $WORK/$output is the previous session image $WORK/$previous; writing it would destroy that session."
    assert_same_bytes "$tag: previous session unchanged" "$WORK/s1.copy" "$WORK/s1.iso"
done <<'EOF'
same_name|s1.iso|s1.iso
hard_link|s1.iso|s1.hard
symbolic_link_output|s1.iso|s1.sym
symbolic_link_session|s1.sym|s1.iso
EOF
build_image session2 "$WORK/s2.iso" -quiet -M "$WORK/s1.iso" -C "$NEXT" "$SRC"

# tag | options that make the run fail once the output is open | message
FAILED_RUNS='
missing_boot|-b nothere.bin -no-emul-boot|Uh oh, I cant find the boot image
empty_efi|-eltorito-platform efi -b boot/empty.img -no-emul-boot -efi-boot-partition|is empty
small_info_table|-b boot/small.bin -no-emul-boot -boot-info-table|too small for a boot information table
'
BOOT_SRC=$WORK/boot_src
make_tree "$BOOT_SRC" <<'EOF'
r|a.txt|3000
d|boot
r|boot/empty.img|0
r|boot/small.bin|40
EOF
mkdir -p "$WORK/kept"
build_image kept "$WORK/kept/good.iso" -quiet "$SRC"
while IFS='|' read -r tag options message; do
    [[ -z $tag ]] && continue
    begin_case "a failed run leaves the output as it was ($tag)"
    for form in plain split; do
        rm -rf "$WORK/out" && mkdir -p "$WORK/out"
        if [[ $form == plain ]]; then
            cp "$WORK/kept/good.iso" "$WORK/out/x.iso"
            # shellcheck disable=SC2086
            run_dp "$tag" -quiet -o "$WORK/out/x.iso" $options "$BOOT_SRC"
            assert_same_bytes "$tag: output unchanged" "$WORK/kept/good.iso" "$WORK/out/x.iso"
        else
            cp "$WORK/kept/good.iso" "$WORK/out/x.iso_00"
            cp "$WORK/kept/good.iso" "$WORK/out/x.iso"
            # shellcheck disable=SC2086
            run_dp "$tag" -quiet -split-output -o "$WORK/out/x.iso" $options "$BOOT_SRC"
            assert_same_bytes "$tag: first piece unchanged" "$WORK/kept/good.iso" "$WORK/out/x.iso_00"
            assert_same_bytes "$tag: named file unchanged" "$WORK/kept/good.iso" "$WORK/out/x.iso"
        fi
        assert_status "$tag ($form): status" 255
        assert_contains "$tag ($form): message" "$DP_ERR" "$message"
        assert_eq "$tag ($form): no other file beside the output" \
            "$( [[ $form == plain ]] && echo x.iso || printf 'x.iso\nx.iso_00')" \
            "$(ls -A "$WORK/out")"
    done
done <<<"$FAILED_RUNS"

begin_case "a new image replaces the old one, keeping its permissions and a link to it"
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
cp "$WORK/kept/good.iso" "$WORK/out/old.iso"
chmod 640 "$WORK/out/old.iso"
ln -s old.iso "$WORK/out/link.iso"
run_dp replace -quiet -o "$WORK/out/link.iso" "$BOOT_SRC"
assert_status "discpress -o link.iso" 0
assert_eq "link kept" old.iso "$(readlink "$WORK/out/link.iso")"
assert_eq "permissions kept" 640 "$(stat -c %a "$WORK/out/old.iso")"
assert_eq "no other file" "$(printf 'link.iso\nold.iso')" "$(ls -A "$WORK/out")"
cmp -s "$WORK/kept/good.iso" "$WORK/out/old.iso" && fail "the old image was not replaced"

begin_case "output device full"
if [[ -w /dev/full ]]; then
    run_dp full -quiet -o /dev/full "$SRC"
    [[ $DP_STATUS != 0 ]] || fail "writing to /dev/full reported success"
    assert_contains "system error text" "$DP_ERR" "No space left on device"
else
    echo "SKIP: /dev/full is not writable"
fi

e2e_finish
