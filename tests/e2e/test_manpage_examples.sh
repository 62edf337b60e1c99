#!/usr/bin/env bash
# The manual page's EXAMPLES do what their text promises. Every block of
# commands between .EX and .EE in the EXAMPLES section is taken from the
# generated page and run as written, with "discpress" the program under
# test, in a directory of its own that holds the files the text names
# (a small tree "dir", ISOLINUX, an EFI image, a first session, a git
# checkout); "/dev/sdX" becomes a file there, booted as a disk. Then the
# promises of the text are checked with independent readers: the kernel
# (kread), 7-Zip, libcdio, the tests' HFS reader, and QEMU with SeaBIOS and
# OVMF for the boot examples. An example that no case below handles fails
# the test, so a new or changed example gets its checks too; the boot
# recipes of a live system are booted by test_boot_recipes.sh instead.
# The page comes from the environment CTest sets; run by hand, it is the
# one beside the program.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

PAGE=${DISCPRESS_MANPAGE:-$(dirname "$DP")/discpress.1}
HFS_READ=$(cd "$(dirname "$0")" && pwd)/hfs_read.py
[[ -f $PAGE ]] || { fail "no page at $PAGE"; e2e_finish; }
for tool in 7zz iso-info git python3 sfdisk sgdisk; do
    have "$tool" || skip_test "$tool is not installed"
done
need_kread
need_seabios
need_isolinux
need_ovmf

mkdir -p "$WORK/bin"
ln -s "$DP" "$WORK/bin/discpress"

# --- the examples as the page shows them --------------------------------

# shellcheck source=manpage_lib.sh
source "$(dirname "$0")/manpage_lib.sh"
manpage_examples "$PAGE" >"$WORK/examples.txt"

# --- fixtures and the readers' views ------------------------------------

# small_tree DIR: files with names that only Rock Ridge and Joliet keep
# (lower case, blanks, long), a directory and a symbolic link.
small_tree() {
    mkdir -p "$1/Mixed Case Dir/deeper"
    echo "the first file" >"$1/a long lower-case name.txt"
    random_file "$1/Mixed Case Dir/inner file.dat" 50000
    random_file "$1/Mixed Case Dir/deeper/Last.bin" 3000
    ln -s "a long lower-case name.txt" "$1/link to it"
}

# tree_paths DIR: every path under DIR, as a manifest names it.
tree_paths() {
    (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
}

# check_rock_joliet TAG IMAGE TREE [EXTRA-PATH...]: the kernel shows TREE
# with Rock Ridge names and attributes, and the same paths through Joliet
# (where the text promises both); EXTRA-PATHs are files the command added.
check_rock_joliet() {
    local tag=$1 image=$2 tree=$3 path
    shift 3
    kread_start "$tag.rr" "$image" --ignore dsize,dnlink
    kread_start "$tag.joliet" "$image" --mount-opts norock --ignore dsize,dnlink,mode,uid,gid,mtime,nlink
    kread_wait
    expected_manifest "$tree" dsize,dnlink >"$WORK/$tag.expected"
    local filter=""
    for path in "$@"; do filter+="/ ${path//\//\\/}\$/d;"; done
    assert_kread "$tag: the kernel shows the tree with Rock Ridge" "$tag.rr" "$WORK/$tag.expected" "$filter"
    tree_paths "$tree" >"$WORK/$tag.paths"
    for path in "$@"; do echo "$path"; done >>"$WORK/$tag.paths"
    LC_ALL=C sort -o "$WORK/$tag.paths" "$WORK/$tag.paths"
    kread_body "$tag.joliet" >"$WORK/$tag.joliet.body" &&
        assert_same_text "$tag: the kernel shows the same names through Joliet" "$WORK/$tag.paths" \
            <(cut -d' ' -f9- "$WORK/$tag.joliet.body" | LC_ALL=C sort)
}

# --- one case per example -------------------------------------------------

# An image with Rock Ridge and Joliet names, volume id MYDISC.
example_rock_joliet() {
    local d=$WORK/ex_rock
    mkdir -p "$d"
    small_tree "$d/dir"
    run_page_block rock "$d" "$1" || return
    check_rock_joliet rock "$d/disc.iso" "$d/dir"
    iso-info -d -i "$d/disc.iso" >"$WORK/rock.isoinfo" 2>&1
    assert_contains "rock: volume id" "$WORK/rock.isoinfo" "Volume      : MYDISC"
}

# bios_tree DIR: ISOLINUX and a file of its own in DIR/dir.
bios_tree() {
    small_tree "$1/dir"
    isolinux_tree "$1/dir"
    cp "$1/dir/isolinux/isolinux.bin" "$1/isolinux.orig"
}

# check_isolinux TAG ISO DIR: the catalog is isolinux/boot.cat, the image
# carries a valid boot information table in its copy of isolinux.bin while
# the tree's file is left as it was, and SeaBIOS boots ISOLINUX, which
# reads its configuration through the ISO9660 tree. Then the tree's file
# becomes the image's copy (same time), the file the kernel is to show.
check_isolinux() {
    local tag=$1 iso=$2 dir=$3 catalog
    catalog=$(dpdump_text "$iso" --boot | sed -n 's/^boot: El Torito record at sector 17, catalog at sector \([0-9]*\)$/\1/p')
    assert_eq "$tag: the catalog is isolinux/boot.cat" "$catalog" \
        "$(iso_walk "$iso" | awk -F'|' '$2 == "/ISOLINUX/BOOT.CAT;1" { print $3 }')"
    7zz l -slt -- "$iso" >"$WORK/$tag.7z" 2>&1
    assert_contains "$tag: 7-Zip lists isolinux/boot.cat" "$WORK/$tag.7z" "Path = isolinux/boot.cat"
    assert_eq "$tag: boot information table" "ok" \
        "$(dpdump_text "$iso" --boot | sed -n 's/^ *boot info table: .* \([a-z]*\)$/\1/p')"
    local source=$dir/dir/isolinux/isolinux.bin mtime
    assert_same_bytes "$tag: the tree's isolinux.bin is left as it was" "$dir/isolinux.orig" "$source"
    7zz e -so -- "$iso" isolinux/isolinux.bin >"$WORK/$tag.isolinux.copy" 2>/dev/null
    cmp -s <(tail -c +65 "$dir/isolinux.orig") <(tail -c +65 "$WORK/$tag.isolinux.copy") &&
        cmp -s <(head -c 8 "$dir/isolinux.orig") <(head -c 8 "$WORK/$tag.isolinux.copy") &&
        pass_check || fail "$tag: the image's isolinux.bin differs beyond its boot information table"
    boot_seabios "$tag.bios" "$iso" "$ISOLINUX_MARKER"
    mtime=$(stat -c %Y "$source")
    cat "$WORK/$tag.isolinux.copy" >"$source"
    touch -d "@$mtime" "$source"
}

example_isolinux() {
    local d=$WORK/ex_isolinux
    mkdir -p "$d"
    bios_tree "$d"
    run_page_block isolinux "$d" "$1" || return
    check_isolinux isolinux "$d/boot.iso" "$d"
    check_rock_joliet isolinux "$d/boot.iso" "$d/dir" isolinux/boot.cat
}

# One image for BIOS and UEFI: both from the disc, UEFI from the stick,
# and on the stick no program for BIOS firmware.
example_bios_uefi() {
    local d=$WORK/ex_uefi
    mkdir -p "$d"
    bios_tree "$d"
    make_fat "$d/dir/efiboot.img" 2048 || { fail "uefi: making the FAT image failed"; return; }
    run_page_block uefi "$d" "$1" || return
    assert_same_bytes "uefi: the stick holds the image" "$d/boot.iso" "$d/sdX.img"
    check_isolinux uefi "$d/boot.iso" "$d"
    boot_ovmf uefi.disc cd "$d/boot.iso"
    boot_ovmf uefi.stick disk "$d/sdX.img"
    # The partition of the first sector alone starts the program.
    mbr_only "$d/sdX.img" "$d/partition-only.img"
    boot_ovmf uefi.partition disk "$d/partition-only.img"
    # No boot code: int 0x18 and hlt, which hand the BIOS on.
    assert_eq "uefi: the code area sends the BIOS on" "cd18f4ebfd" "$(read_hex "$d/sdX.img" 0 5)"
    is_zero "$d/sdX.img" 5 441 && pass_check || fail "uefi: the first sector holds boot code"
    seabios_disk_fails uefi.stick.bios "$d/sdX.img" "$ISOLINUX_MARKER"
    check_rock_joliet uefi "$d/boot.iso" "$d/dir" isolinux/boot.cat
}

# The hybrid image: BIOS and UEFI from the disc and from the stick, UEFI
# also through the partition tables alone; sfdisk and sgdisk find the MBR
# and the GPT clean.
example_isohybrid() {
    local d=$WORK/ex_hybrid
    mkdir -p "$d"
    bios_tree "$d"
    make_fat "$d/dir/efiboot.img" 2048 || { fail "hybrid: making the FAT image failed"; return; }
    run_page_block hybrid "$d" "$1" || return
    assert_same_bytes "hybrid: the stick holds the image" "$d/live.iso" "$d/sdX.img"
    check_isolinux hybrid "$d/live.iso" "$d"
    run_seabios hybrid.stick.bios disk "$d/sdX.img" 200 "$ISOLINUX_MARKER"
    assert_contains "hybrid: SeaBIOS boots ISOLINUX from the stick" "$WORK/hybrid.stick.bios.serial" "$ISOLINUX_MARKER"
    boot_ovmf hybrid.disc cd "$d/live.iso"
    mbr_only "$d/sdX.img" "$d/partition-only.img"
    boot_ovmf hybrid.partition disk "$d/partition-only.img"
    sfdisk -V "$d/sdX.img" >"$WORK/hybrid.sfdisk" 2>&1
    assert_contains "hybrid: sfdisk -V" "$WORK/hybrid.sfdisk" "No errors detected."
    sgdisk -v "$d/sdX.img" >"$WORK/hybrid.sgdisk" 2>&1
    assert_contains "hybrid: sgdisk -v" "$WORK/hybrid.sgdisk" "No problems found."
    check_rock_joliet hybrid "$d/live.iso" "$d/dir" isolinux/boot.cat
}

# An ISO9660/HFS hybrid: Rock Ridge and Joliet, and an HFS volume named
# MYDISC whose files without an Apple type are TEXT/unix.
example_hfs() {
    local d=$WORK/ex_hfs path
    mkdir -p "$d"
    small_tree "$d/dir"
    run_page_block hfs "$d" "$1" || return
    check_rock_joliet hfs "$d/hybrid.iso" "$d/dir"
    python3 "$HFS_READ" "$d/hybrid.iso" volume >"$WORK/hfs.volume" 2>&1
    assert_contains "hfs: volume name" "$WORK/hfs.volume" "name=MYDISC"
    python3 "$HFS_READ" "$d/hybrid.iso" list >"$WORK/hfs.list" 2>&1
    assert_not_contains "hfs: the HFS reader finds no fault" "$WORK/hfs.list" "BAD"
    while read -r path; do
        assert_contains "hfs: $path is TEXT/unix" "$WORK/hfs.list" "f|/$path|type=TEXT|creator=unix|"
    done < <(cd "$d/dir" && find . -type f | sed 's|^\./||')
    kread_start hfs.mount "$d/hybrid.iso" --fs hfs --mount-opts iocharset=utf8 --ignore dsize,dnlink,mode,uid,gid,mtime,nlink
    kread_wait
    kread_body hfs.mount >"$WORK/hfs.mount.body" &&
        assert_contains "hfs: the kernel's HFS driver reads a file" "$WORK/hfs.mount.body" \
            "$(md5sum <"$d/dir/Mixed Case Dir/inner file.dat" | cut -d' ' -f1) * Mixed Case Dir/inner file.dat"
}

# A second session after first.iso: the new session, read where it lies,
# lists the old files with their data (left in the first session) and the
# new ones.
example_second_session() {
    local d=$WORK/ex_multi next
    mkdir -p "$d/old" "$d/newdir"
    random_file "$d/old/big old file.bin" 1048576
    echo "an old file" >"$d/old/old.txt"
    echo "a new file" >"$d/newdir/new.txt"
    mkdir "$d/newdir/new sub" && random_file "$d/newdir/new sub/data" 7000
    "$DP" -quiet -R -o "$d/first.iso" "$d/old" || { fail "multi: making first.iso failed"; return; }
    next=$(($(stat -c %s "$d/first.iso") / SECTOR))
    run_page_block multi "$d" "$1" || return
    (($(sector_count "$d/second.iso") < 1048576 / SECTOR)) && pass_check ||
        fail "multi: the new session holds the old file's data ($(sector_count "$d/second.iso") sectors)"
    assert_eq "multi: first.iso ends with the new session" $((next + $(sector_count "$d/second.iso"))) \
        "$(sector_count "$d/first.iso")"
    mkdir -p "$d/both"
    cp -a "$d/old/." "$d/newdir/." "$d/both/"
    touch -r "$d/newdir" "$d/both"
    kread_start multi "$d/first.iso" --mount-opts "sbsector=$next" --ignore dsize,dnlink,mtime
    kread_wait
    expected_manifest "$d/both" dsize,dnlink,mtime >"$WORK/multi.expected"
    assert_kread "multi: the kernel reads old and new files in the new session" multi "$WORK/multi.expected"
}

# A reproducible image from a git checkout: the same bytes from another
# checkout of the commit made later, and from a second run; the volume's
# dates are the commit's time.
example_reproducible() {
    local d=$WORK/ex_repro
    mkdir -p "$d/repo"
    small_tree "$d/repo/dir"
    (
        cd "$d/repo" && git init -q && git add dir &&
            GIT_AUTHOR_DATE=@1600000000 GIT_COMMITTER_DATE=@1600000000 \
                git -c user.name=T -c user.email=t@example.org commit -q -m tree
    ) || { fail "repro: making the git checkout failed"; return; }
    run_page_block repro1 "$d/repo" "$1" || return
    mv "$d/repo/disc.iso" "$d/first.iso"
    sleep 1.1
    git clone -q "$d/repo" "$d/clone" || { fail "repro: git clone failed"; return; }
    run_page_block repro2 "$d/clone" "$1" || return
    assert_same_bytes "repro: another checkout, later" "$d/first.iso" "$d/clone/disc.iso"
    run_page_block repro3 "$d/repo" "$1" || return
    assert_same_bytes "repro: the same checkout again" "$d/first.iso" "$d/repo/disc.iso"
    # Creation and modification dates of the primary descriptor, in UTC.
    assert_eq "repro: volume creation date" "2020091312264000" "$(read_text "$d/first.iso" $((16 * SECTOR + 813)) 16)"
    assert_eq "repro: volume modification date" "2020091312264000" "$(read_text "$d/first.iso" $((16 * SECTOR + 830)) 16)"
}

# --- every example, each to its case -----------------------------------

build_efi_program || { fail "building the EFI program failed"; e2e_finish; }
count=0
script=""
while IFS= read -r line; do
    if [[ $line != $'\036' ]]; then
        script+=$line$'\n'
        continue
    fi
    count=$((count + 1))
    key=$(example_key "$script")
    begin_case "example $count: $key"
    # The boot recipes of a live system are run and booted by their own
    # test, test_boot_recipes.sh, which finds them by the same keys.
    if [[ -n $(recipe_of "$key") ]]; then
        echo "boot recipe $(recipe_of "$key"): checked by test_boot_recipes.sh"
        pass_check
        script=""
        continue
    fi
    case $key in
        'discpress -R -J -V MYDISC -o disc.iso dir')
            example_rock_joliet "$script" ;;
        'discpress -R -J -o boot.iso -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table dir')
            example_isolinux "$script" ;;
        'discpress -R -J -o boot.iso -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table -eltorito-alt-boot -eltorito-platform efi -b efiboot.img -no-emul-boot -efi-boot-partition dir ; dd if=boot.iso of=/dev/sdX bs=4M')
            example_bios_uefi "$script" ;;
        'discpress -R -J -o live.iso -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table -eltorito-alt-boot -eltorito-platform efi -b efiboot.img -no-emul-boot -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -isohybrid-gpt-basdat dir ; dd if=live.iso of=/dev/sdX bs=4M')
            example_isohybrid "$script" ;;
        'discpress -R -J -hfs -hfs-volid MYDISC -o hybrid.iso dir')
            example_hfs "$script" ;;
        'next=$(( $(stat -c %s first.iso) / 2048 )) ; discpress -R -M first.iso -C 0,$next -o second.iso newdir ; dd if=second.iso of=first.iso bs=2048 seek=$next conv=notrunc')
            example_second_session "$script" ;;
        'SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) discpress -R -J -o disc.iso dir')
            example_reproducible "$script" ;;
        *)
            fail "no case checks what this example promises: $key" ;;
    esac
    script=""
done <"$WORK/examples.txt"
((count > 0)) && pass_check || fail "no examples found in $PAGE"

e2e_finish
