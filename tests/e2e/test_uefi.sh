#!/usr/bin/env bash
# UEFI boot from a disc (an El Torito entry of platform efi) and from a disk
# or USB stick (-efi-boot-partition), in QEMU with OVMF. The EFI program is
# built here with gnu-efi: it prints a marker through the console, which
# OVMF mirrors to the serial port, and powers the machine off. The same
# image still boots through SeaBIOS and ISOLINUX, and 7-Zip and the kernel
# still read its tree.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

need_ovmf
have 7zz || skip_test "7zz is not installed"

# --- the EFI program and FAT images -------------------------------------

build_efi_program || { fail "building the EFI program failed"; e2e_finish; }

begin_case "harness: the EFI program boots from a FAT disk"
make_fat "$WORK/fat.img" 2048 || fail "making the FAT image failed"
boot_ovmf fat disk "$WORK/fat.img"

# --- one image for BIOS and UEFI, disc and stick ------------------------

catalog_sector() {
    read_le32 "$1" $((17 * SECTOR + 71))
}

# slot_hex ISO N: the first 12 bytes of catalog slot N.
slot_hex() {
    read_hex "$1" $(($(catalog_sector "$1") * SECTOR + 32 * $2)) 12
}

extent_of() {
    iso_walk "$1" | awk -F'|' -v p="$2" '$2 == p { print $3 }'
}

begin_case "BIOS and UEFI image"
mkdir -p "$WORK/tree/isolinux" "$WORK/tree/docs"
make_fat "$WORK/tree/efiboot.img" 2048 || fail "making the FAT image failed"
echo "DP-ISOLINUX-FILE-MARKER" >"$WORK/tree/docs/marker.txt"
random_file "$WORK/tree/docs/data.bin" 30000
isolinux=no
mods=/usr/lib/syslinux/modules/bios
if [[ -f /usr/lib/ISOLINUX/isolinux.bin && -f $mods/ldlinux.c32 ]]; then
    isolinux=yes
    cp /usr/lib/ISOLINUX/isolinux.bin "$mods/ldlinux.c32" "$WORK/tree/isolinux/"
    printf '%s\n' "SERIAL 0 115200" "PROMPT 0" "DEFAULT dp-marker-label" >"$WORK/tree/isolinux/isolinux.cfg"
    bios=(-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table)
else
    # A stand-in for the BIOS entry; only the catalog bytes are checked.
    cp "$WORK/BOOTX64.EFI" "$WORK/tree/isolinux/isolinux.bin"
    bios=(-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4)
fi
iso=$WORK/both.iso
build_image both "$iso" -R -J "${bios[@]}" \
    -eltorito-alt-boot -eltorito-platform efi -b efiboot.img -no-emul-boot -efi-boot-partition "$WORK/tree"
efi_lba=$(extent_of "$iso" /EFIBOOT.IMG\;1)
efi_size=$(stat -c %s "$WORK/tree/efiboot.img")
assert_eq "validation entry: platform 80x86" "0100" "$(slot_hex "$iso" 0 | head -c 4)"
assert_eq "BIOS entry first" "88000000000004" "$(slot_hex "$iso" 1 | head -c 14)"
assert_eq "final section header: efi, one entry" "91ef01000000000000000000" "$(slot_hex "$iso" 2)"
assert_eq "EFI entry: no emulation, whole image, at its extent" \
    "880000000000$(le16_hex $((efi_size / 512)))$(le32_hex "$efi_lba")" "$(slot_hex "$iso" 3)"
assert_eq "MBR entry: type 0xEF over the EFI image" \
    "00000000ef000000$(le32_hex $((efi_lba * 4)))$(le32_hex $((efi_size / 512)))" "$(read_hex "$iso" 446 16)"
assert_eq "MBR signature" "55aa" "$(read_hex "$iso" 510 2)"
# The code area hands a BIOS on to its next device (int 0x18, then halt).
assert_eq "MBR code: int 0x18" "cd18f4ebfd" "$(read_hex "$iso" 0 5)"
is_zero "$iso" 5 441 && is_zero "$iso" 462 48 && is_zero_sectors "$iso" 1 15 \
    && pass_check || fail "the rest of the system area is not zero"
(((efi_lba * 4 + efi_size / 512) * 512 <= $(stat -c %s "$iso"))) \
    && pass_check || fail "the partition ends beyond the image"

boot_ovmf both_cd cd "$iso"
boot_ovmf both_disk disk "$iso"
mbr_only "$iso" "$WORK/both-mbr.iso"
boot_ovmf both_mbr disk "$WORK/both-mbr.iso"
# Without the MBR either, nothing is left to boot: the firmware's shell.
cp "$WORK/both-mbr.iso" "$WORK/neither.iso"
mask_bytes "$WORK/neither.iso" 0 512
boot_ovmf_fails neither disk "$WORK/neither.iso"

if [[ $isolinux == yes ]] && have qemu-system-i386; then
    serial=$WORK/bios.serial
    : >"$serial"
    timeout 25 qemu-system-i386 -accel tcg -display none -no-reboot -net none -m 64 \
        -serial "file:$serial" -boot d -cdrom "$iso" >"$WORK/bios.qemu" 2>&1 &
    wait_for_serial $! "$serial" 200 "Loading dp-marker-label"
    assert_contains "SeaBIOS boots ISOLINUX from the same image" "$serial" "Loading dp-marker-label"
else
    echo "(isolinux or qemu-system-i386 not installed; BIOS boot skipped)"
fi

7zz l -slt -- "$iso" >"$WORK/both.7z" 2>&1
assert_contains "7-Zip lists the tree" "$WORK/both.7z" "Path = docs/marker.txt"
assert_contains "7-Zip lists the EFI boot image" "$WORK/both.7z" "Path = [BOOT]/2-Boot-NoEmul.img"
extract_7zz "$iso" "$WORK/both.x"
assert_same_bytes "7-Zip reads a file" "$WORK/tree/docs/data.bin" "$WORK/both.x/docs/data.bin"

KREAD=$(command -v kread || echo "$(dirname "$0")/../../../shared/tools/kread/kread")
if [[ -x $KREAD ]]; then
    for dev in cd disk; do
        "$KREAD" "$iso" --dev "$dev" --ignore dsize,dnlink >"$WORK/kread.$dev" 2>"$WORK/kread.$dev.err"
        assert_eq "kernel mounts the image as $dev" 0 $?
        assert_contains "kernel reads a file ($dev)" "$WORK/kread.$dev" \
            "$(md5sum <"$WORK/tree/docs/data.bin" | cut -d' ' -f1) 1 docs/data.bin"
    done
else
    echo "(kread not set up; kernel read skipped)"
fi

# --- -e, --efi-boot and the platform names ------------------------------

# The sectors in which two images differ.
differing_sectors() {
    cmp -l "$1" "$2" | awk -v s="$SECTOR" '{ print int(($1 - 1) / s) }' | sort -un | tr '\n' ' ' | sed 's/ $//'
}

# -e FILE is the entry of -eltorito-platform efi -b FILE -no-emul-boot, and
# so is --efi-boot FILE; the platform's name may be written in capitals.
# With the same moment of building, each image is that of the long form
# but for the command line in its version block.
begin_case "-e and --efi-boot give the image of the long form"
# tag | the EFI entry's options
while IFS='|' read -r tag efi; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$efi"
    SOURCE_DATE_EPOCH=1700000000 build_image "$tag" "$WORK/$tag.iso" -quiet -R -J "${bios[@]}" \
        -eltorito-alt-boot "${argv[@]}" -efi-boot-partition "$WORK/tree"
done <<EOF
long|-eltorito-platform efi -b efiboot.img -no-emul-boot
short|-e efiboot.img
double|--efi-boot efiboot.img -no-emul-boot
upper|-eltorito-platform EFI -b efiboot.img -no-emul-boot
EOF
for tag in short double upper; do
    version=$(grep -abo -- "-eltorito-alt-boot " "$WORK/$tag.iso" | head -n 1 | cut -d: -f1)
    assert_eq "$tag: same size as the long form" "$(stat -c %s "$WORK/long.iso")" "$(stat -c %s "$WORK/$tag.iso")"
    assert_eq "$tag: only the version block differs" "$((${version:-0} / SECTOR))" \
        "$(differing_sectors "$WORK/long.iso" "$WORK/$tag.iso")"
done
assert_eq "the EFI entry's section header" "91ef01000000000000000000" "$(slot_hex "$WORK/short.iso" 2)"
boot_ovmf short_cd cd "$WORK/short.iso"
mbr_only "$WORK/short.iso" "$WORK/short-mbr.iso"
boot_ovmf short_mbr disk "$WORK/short-mbr.iso"

# -eltorito-platform before -eltorito-alt-boot makes the BIOS entry an EFI
# one: the run says so.
begin_case "a misplaced -eltorito-platform"
run_dp misplaced -o "$WORK/misplaced.iso" "${bios[@]}" -eltorito-platform efi -eltorito-alt-boot \
    -b efiboot.img -no-emul-boot "$WORK/tree"
assert_status "status" 0
assert_contains "warning" "$DP_ERR" \
    "Warning: the first El Torito boot entry, the default one, is for platform efi: BIOS firmware will not boot it."
assert_eq "validation entry: platform efi" "01ef" "$(slot_hex "$WORK/misplaced.iso" 0 | head -c 4)"
run_dp placed -o "$WORK/placed.iso" "${bios[@]}" -eltorito-alt-boot -e efiboot.img "$WORK/tree"
assert_status "in place: status" 0
assert_not_contains "no warning when it is in place" "$DP_ERR" "Warning"

# --- the sector count of a large EFI image ------------------------------

# The program lies beyond 32 MiB of a 40 MiB FAT image, further than any
# 16-bit count of 512-byte sectors reaches; the count 0 lets OVMF take the
# image up to the end of the medium.
begin_case "an EFI image larger than 65535 sectors"
mkdir -p "$WORK/big"
make_fat "$WORK/big/efi.img" 40960 36864 || fail "making the large FAT image failed"
build_image big "$WORK/big.iso" -eltorito-platform efi -b efi.img -no-emul-boot -efi-boot-partition "$WORK/big"
big_lba=$(extent_of "$WORK/big.iso" /EFI.IMG\;1)
assert_eq "validation entry: platform efi" "01ef" "$(slot_hex "$WORK/big.iso" 0 | head -c 4)"
assert_eq "sector count 0" "880000000000$(le16_hex 0)$(le32_hex "$big_lba")" "$(slot_hex "$WORK/big.iso" 1)"
assert_eq "MBR partition: all 81920 blocks" "$(le32_hex $((big_lba * 4)))$(le32_hex 81920)" "$(read_hex "$WORK/big.iso" 454 8)"
boot_ovmf big_cd cd "$WORK/big.iso"
mbr_only "$WORK/big.iso" "$WORK/big-mbr.iso"
boot_ovmf big_mbr disk "$WORK/big-mbr.iso"

# The count is the image in whole 2048-byte sectors, counted in 512-byte
# units, as for every no-emulation entry; from 16,384 sectors on it no
# longer fits in 16 bits and is 0.
begin_case "the sector count of an EFI entry by the image's size"
mkdir -p "$WORK/count"
# bytes | count stored
while IFS='|' read -r bytes count; do
    [[ -z $bytes ]] && continue
    rm -f "$WORK/count/efi.img"
    truncate -s "$bytes" "$WORK/count/efi.img"
    build_image "count$bytes" "$WORK/count.iso" -quiet -eltorito-platform efi -b efi.img -no-emul-boot \
        "$WORK/count" || continue
    assert_eq "$bytes bytes: count $count" "$(le16_hex "$count")" \
        "$(slot_hex "$WORK/count.iso" 1 | cut -c13-16)"
done <<EOF
1000|4
2049|8
33552384|65532
33552385|0
33553920|0
EOF

# --- refusals ------------------------------------------------------------

begin_case "refusals before anything is written"
mkdir -p "$WORK/bad"
cp "$WORK/tree/efiboot.img" "$WORK/bad/"
printf 'x' >"$WORK/bad/sparc.img"
efi=(-eltorito-platform efi -b efiboot.img -no-emul-boot -efi-boot-partition)
# tag | status | message | arguments
while IFS='|' read -r tag status message args; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$args"
    run_dp "$tag" -o "$WORK/$tag.iso" "${argv[@]}" "$WORK/bad"
    assert_status "$tag: status" "$status"
    assert_contains "$tag: message" "$DP_ERR" "$message"
    assert_missing "$tag: no image" "$WORK/$tag.iso"
done <<EOF
name|1|Unknown El Torito platform 'uefi'; use x86, efi, ppc, mac or a number 0-255.|-eltorito-platform uefi -b efiboot.img
upper_name|1|Unknown El Torito platform 'UEFI'|-eltorito-platform UEFI -b efiboot.img
range|1|Unknown El Torito platform '256'|-eltorito-platform 256 -b efiboot.img
noefi|255|-efi-boot-partition needs an El Torito boot entry of platform efi|-b efiboot.img -no-emul-boot -efi-boot-partition
generic|255|Can't have -efi-boot-partition with -generic-boot|${efi[*]} -G $WORK/bad/efiboot.img
sparc|255|Can't have -efi-boot-partition with a Sun disk label|${efi[*]} -sparc-boot $WORK/bad/sparc.img
hfs|255|Can't have -efi-boot-partition with -hfs, -part or -prep-boot|${efi[*]} -hfs
part|255|Can't have -efi-boot-partition with -hfs, -part or -prep-boot|${efi[*]} -part
e_and_b|255|El Torito boot entry 1 is named by both -b and -e: start the second entry with -eltorito-alt-boot|-b efiboot.img -e efiboot.img
e_table|255|El Torito boot entry 1 is an EFI image (-e): -boot-info-table would write over its file system|-e efiboot.img -boot-info-table
e_disk|255|El Torito boot entry 1 is an EFI image (-e), which is loaded without emulation: it cannot have -hard-disk-boot|-e efiboot.img -hard-disk-boot
e_ppc|255|El Torito boot entry 1 is an EFI image (-e) but -eltorito-platform makes it ppc|-e efiboot.img -eltorito-platform ppc
short_part|1|-efi-boot-partition cannot be abbreviated; write its whole name.|-e efiboot.img -efi-boot-part
EOF

e2e_finish
