#!/usr/bin/env bash
# Images that boot from a disc and, written raw to a disk or USB stick, from
# the disk too: -isohybrid-mbr (ISOLINUX's MBR code and a partition table),
# -isohybrid-gpt-basdat (a GPT beside it or behind a protective MBR),
# --protective-msdos-label and --mbr-force-bootable, and the MBR code that
# hands a BIOS on to its next device when a table comes without code.
# sfdisk, sgdisk, partx and blkid read the tables; SeaBIOS boots ISOLINUX
# from the stick and from the disc; OVMF boots the EFI program from the
# stick with the El Torito record masked, so that only the partition table
# leads it there.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

ISOHDPFX=/usr/lib/ISOLINUX/isohdpfx.bin
need_seabios
need_isolinux
need_ovmf
[[ -f $ISOHDPFX ]] || skip_test "isolinux's isohdpfx.bin is not installed"
for tool in sfdisk sgdisk partx blkid; do
    have "$tool" || skip_test "$tool is not installed"
done

build_efi_program || { fail "building the EFI program failed"; e2e_finish; }

extent_of() {
    iso_walk "$1" | awk -F'|' -v p="$2" '$2 == p { print $3 }'
}

# boot_seabios_disk TAG IMAGE: SeaBIOS boots ISOLINUX from IMAGE as a disk.
boot_seabios_disk() {
    run_seabios "$1" disk "$2" 200 "$ISOLINUX_MARKER"
    assert_contains "$1: ISOLINUX from the disk" "$WORK/$1.serial" "$ISOLINUX_MARKER"
}

# seabios_moves_on TAG IMAGE: SeaBIOS, with IMAGE as its first boot disk and
# a disc with ISOLINUX as the next device, reaches ISOLINUX on the disc: the
# disk's code handed control back instead of hanging.
seabios_moves_on() {
    local tag=$1 serial=$WORK/$1.serial
    : >"$serial"
    timeout 25 "$QEMU_BIOS" -accel tcg -display none -no-reboot -net none -m 64 \
        -serial "file:$serial" -boot order=cd -drive "if=ide,format=raw,snapshot=on,file=$2" \
        -cdrom "$WORK/plain.iso" >"$WORK/$tag.qemu" 2>&1 &
    wait_for_serial $! "$serial" 200 "$ISOLINUX_MARKER"
    assert_contains "$tag: the BIOS went on to the disc" "$serial" "$ISOLINUX_MARKER"
}

# --- the tree: ISOLINUX for BIOS, a FAT image with the EFI program --------

mkdir -p "$WORK/tree/docs"
isolinux_tree "$WORK/tree"
make_fat "$WORK/tree/efiboot.img" 2048 || fail "making the FAT image failed"
random_file "$WORK/tree/docs/data.bin" 30000
random_file "$WORK/tree/zz-last.bin" 5000
bios=(-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table)
efi=(-eltorito-alt-boot -eltorito-platform efi -b efiboot.img -no-emul-boot)
export SOURCE_DATE_EPOCH=1700000000

build_image plain "$WORK/plain.iso" -quiet -R "${bios[@]}" "$WORK/tree"

# --- -isohybrid-mbr ---------------------------------------------------------

begin_case "-isohybrid-mbr: ISOLINUX's code, partition 1 over the volume, 2 over the EFI image"
iso=$WORK/mbr.iso
build_image mbr "$iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" "$WORK/tree"
isolinux_lba=$(extent_of "$iso" /ISOLINUX/ISOLINUX.BIN\;1)
efi_lba=$(extent_of "$iso" /EFIBOOT.IMG\;1)
efi_blocks=$(($(stat -c %s "$WORK/tree/efiboot.img") / 512))
assert_eq "code: the first 432 bytes of isohdpfx.bin" "$(read_hex "$ISOHDPFX" 0 432)" "$(read_hex "$iso" 0 432)"
assert_eq "byte 432: isolinux.bin's block address" "$(le32_hex $((isolinux_lba * 4)))00000000" "$(read_hex "$iso" 432 8)"
[[ $(read_hex "$iso" 440 4) != 00000000 ]] && pass_check || fail "no disk signature"
assert_eq "bytes 444-445" "0000" "$(read_hex "$iso" 444 2)"
assert_eq "partition 1: active, type 0x17, from 0 to the EFI image" \
    "$(entry_hex 80 17 0 $((efi_lba * 4)))" "$(mbr_entry "$iso" 1)"
assert_eq "partition 2: type 0xEF over the EFI image" \
    "$(entry_hex 00 ef $((efi_lba * 4)) "$efi_blocks")" "$(mbr_entry "$iso" 2)"
is_zero "$iso" $((446 + 32)) 32 && pass_check || fail "entries 3 and 4 are not empty"
assert_eq "signature" "55aa" "$(read_hex "$iso" 510 2)"
# The EFI image follows every other file, so that partition 1 ends before it.
later=$(iso_walk "$iso" | awk -F'|' -v e="$efi_lba" '$1 == "f" && $3 > e && $4 > 0 { print $2 }')
assert_eq "no file after the EFI image" "" "$later"
sfdisk_clean mbr "$iso"
partx --raw --noheadings --output NR,START,SECTORS,TYPE "$iso" >"$WORK/mbr.partx" 2>&1
assert_contains "partx: partition 1" "$WORK/mbr.partx" "1 0 $((efi_lba * 4)) 0x17"
assert_contains "partx: partition 2" "$WORK/mbr.partx" "2 $((efi_lba * 4)) $efi_blocks 0xef"
blkid -p -o export "$iso" >"$WORK/mbr.blkid" 2>&1
assert_contains "blkid: ISO9660" "$WORK/mbr.blkid" "TYPE=iso9660"
assert_contains "blkid: a DOS table" "$WORK/mbr.blkid" "PTTYPE=dos"
boot_seabios_disk mbr_bios_stick "$iso"
boot_seabios mbr_bios_cd "$iso" "$ISOLINUX_MARKER"
mbr_only "$iso" "$WORK/mbr-masked.iso"
boot_ovmf mbr_uefi_stick disk "$WORK/mbr-masked.iso"

begin_case "-isohybrid-mbr without an EFI image, -iso_mbr_part_type"
build_image mbr83 "$WORK/mbr83.iso" -quiet -R "${bios[@]}" -isohybrid-mbr "$ISOHDPFX" -iso_mbr_part_type 0x83 "$WORK/tree"
blocks=$(($(stat -c %s "$WORK/mbr83.iso") / 512))
assert_eq "partition 1: type 0x83 over the whole image" "$(entry_hex 80 83 0 "$blocks")" "$(mbr_entry "$WORK/mbr83.iso" 1)"
is_zero "$WORK/mbr83.iso" $((446 + 16)) 48 && pass_check || fail "entries 2-4 are not empty"
sfdisk_clean mbr83 "$WORK/mbr83.iso"
build_image mbr12 "$WORK/mbr12.iso" -quiet -R "${bios[@]}" -isohybrid-mbr "$ISOHDPFX" -iso_mbr_part_type 12 "$WORK/tree"
assert_eq "decimal 12 is type 0x0c" "0c" "$(read_hex "$WORK/mbr12.iso" $((446 + 4)) 1)"
# An existing hybrid image serves as the code file: its first 432 bytes.
build_image fromimage "$WORK/fromimage.iso" -quiet -R "${bios[@]}" -isohybrid-mbr "$iso" "$WORK/tree"
assert_eq "code from a hybrid image" "$(read_hex "$ISOHDPFX" 0 432)" "$(read_hex "$WORK/fromimage.iso" 0 432)"

# --- -isohybrid-gpt-basdat ------------------------------------------------

# gpt_checks TAG ISO: the GPT's partitions, its backup at the image's end.
gpt_checks() {
    local tag=$1 iso=$2 lba size
    lba=$(extent_of "$iso" /EFIBOOT.IMG\;1)
    size=$(stat -c %s "$iso")
    ((size % SECTOR == 0)) && pass_check || fail "$tag: the image is not whole sectors"
    assert_eq "$tag: primary header" "EFI PART" "$(read_text "$iso" 512 8)"
    assert_eq "$tag: backup header in the last block" "EFI PART" "$(read_text "$iso" $((size - 512)) 8)"
    sgdisk_clean "$tag" "$iso"
    sfdisk_clean "$tag" "$iso"
    sfdisk -d "$iso" >"$WORK/$tag.dump" 2>&1
    assert_contains "$tag: Basic Data from block 64 to the EFI image" "$WORK/$tag.dump" \
        "start=          64, size=$(printf '%12d' $((lba * 4 - 64))), type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
    assert_contains "$tag: its name" "$WORK/$tag.dump" 'name="ISO9660"'
    assert_contains "$tag: EFI System over the EFI image" "$WORK/$tag.dump" \
        "start=$(printf '%12d' $((lba * 4))), size=$(printf '%12d' "$efi_blocks"), type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
    assert_contains "$tag: its name" "$WORK/$tag.dump" 'name="EFI boot"'
    blkid -p -o export "$iso" >"$WORK/$tag.blkid" 2>&1
    assert_contains "$tag: blkid: ISO9660" "$WORK/$tag.blkid" "TYPE=iso9660"
    assert_contains "$tag: blkid: a GPT" "$WORK/$tag.blkid" "PTTYPE=gpt"
    partx --raw --noheadings --output NR,START "$iso" >"$WORK/$tag.partx" 2>&1
    assert_contains "$tag: partx lists the EFI partition" "$WORK/$tag.partx" "2 $((lba * 4))"
}

begin_case "-isohybrid-gpt-basdat with a protective MBR"
gpt=$WORK/gpt.iso
build_image gpt "$gpt" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-gpt-basdat "$WORK/tree"
blocks=$(($(stat -c %s "$gpt") / 512))
assert_eq "protective partition from block 1" "$(entry_hex 00 ee 1 $((blocks - 1)))" "$(mbr_entry "$gpt" 1)"
assert_eq "code: int 0x18, then halt" "cd18f4ebfd" "$(read_hex "$gpt" 0 5)"
is_zero "$gpt" 5 441 && is_zero "$gpt" 462 48 && pass_check || fail "the rest of the MBR is not zero"
gpt_checks gpt "$gpt"
mbr_only "$gpt" "$WORK/gpt-masked.iso"
boot_ovmf gpt_uefi_stick disk "$WORK/gpt-masked.iso"
seabios_moves_on gpt_bios_moves_on "$gpt"

begin_case "-isohybrid-gpt-basdat with -isohybrid-mbr: a hybrid MBR"
hyb=$WORK/hyb.iso
build_image hyb "$hyb" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" -isohybrid-gpt-basdat "$WORK/tree"
lba=$(extent_of "$hyb" /EFIBOOT.IMG\;1)
assert_eq "code: isohdpfx.bin" "$(read_hex "$ISOHDPFX" 0 432)" "$(read_hex "$hyb" 0 432)"
assert_eq "hybrid partition 1: ISO9660 as in the GPT, not active" \
    "$(entry_hex 00 17 64 $((lba * 4 - 64)))" "$(mbr_entry "$hyb" 1)"
assert_eq "hybrid partition 2: the EFI image" "$(entry_hex 00 ef $((lba * 4)) "$efi_blocks")" "$(mbr_entry "$hyb" 2)"
assert_eq "hybrid partition 3: protective, over the GPT's blocks" "$(entry_hex 00 ee 1 63)" "$(mbr_entry "$hyb" 3)"
gpt_checks hyb "$hyb"
boot_seabios_disk hyb_bios_stick "$hyb"
mbr_only "$hyb" "$WORK/hyb-masked.iso"
boot_ovmf hyb_uefi_stick disk "$WORK/hyb-masked.iso"

# The kernel reads the tree from the stick, where the GPT is what it sees.
KREAD=$(command -v kread || echo "$(dirname "$0")/../../../shared/tools/kread/kread")
if [[ -x $KREAD ]]; then
    "$KREAD" "$hyb" --dev disk --ignore dsize,dnlink >"$WORK/hyb.kread" 2>"$WORK/hyb.kread.err"
    assert_eq "hyb: the kernel mounts the stick" 0 $?
    for path in docs/data.bin zz-last.bin efiboot.img; do
        assert_contains "hyb: the kernel reads $path" "$WORK/hyb.kread" \
            "$(md5sum <"$WORK/tree/$path" | cut -d' ' -f1) 1 $path"
    done
else
    echo "(kread not set up; kernel read skipped)"
fi

begin_case "UDF beside a GPT: an anchor 256 sectors before the end, also with -no-pad"
for pad in -pad -no-pad; do
    build_image "udf$pad" "$WORK/udf.iso" -quiet -R -J -udf "$pad" "${bios[@]}" "${efi[@]}" \
        -isohybrid-mbr "$ISOHDPFX" -isohybrid-gpt-basdat "$WORK/tree" || continue
    sgdisk_clean "udf$pad" "$WORK/udf.iso"
    last=$(($(sector_count "$WORK/udf.iso") - 1))
    assert_eq "udf$pad: an anchor (tag 2) at the last sector - 256" "0200" "$(read_hex "$WORK/udf.iso" $(((last - 256) * SECTOR)) 2)"
    if have udfinfo; then
        udfinfo "$WORK/udf.iso" >"$WORK/udf.info" 2>&1
        assert_not_contains "udf$pad: udfinfo finds every anchor" "$WORK/udf.info" "not found"
    fi
done

begin_case "the same sources give the same tables; another build time others"
build_image hyb2 "$WORK/hyb2.iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" -isohybrid-gpt-basdat "$WORK/tree"
# The version block (sector 20) holds the command line, with the other
# output name.
head_bytes=$((9 * SECTOR))
cmp -s -n $head_bytes "$hyb" "$WORK/hyb2.iso" && pass_check || fail "the MBR and primary GPT differ"
cmp -s <(tail -c $head_bytes "$hyb") <(tail -c $head_bytes "$WORK/hyb2.iso") && pass_check \
    || fail "the backup GPT differs"
cmp -s <(tail -c +$((21 * SECTOR + 1)) "$hyb") <(tail -c +$((21 * SECTOR + 1)) "$WORK/hyb2.iso") && pass_check \
    || fail "the images differ after the version block"
SOURCE_DATE_EPOCH=1700000001 build_image hyb3 "$WORK/hyb3.iso" -quiet -R -J "${bios[@]}" "${efi[@]}" \
    -isohybrid-mbr "$ISOHDPFX" -isohybrid-gpt-basdat "$WORK/tree"
[[ $(read_hex "$hyb" 440 4) != "$(read_hex "$WORK/hyb3.iso" 440 4)" ]] && pass_check \
    || fail "the disk signature does not change with the build time"
[[ $(read_hex "$hyb" $((512 + 56)) 16) != "$(read_hex "$WORK/hyb3.iso" $((512 + 56)) 16)" ]] && pass_check \
    || fail "the disk GUID does not change with the build time"

# --- --protective-msdos-label, --mbr-force-bootable -------------------------

begin_case "--protective-msdos-label and --mbr-force-bootable"
build_image msdos "$WORK/msdos.iso" -quiet -R "${bios[@]}" --protective-msdos-label "$WORK/tree"
blocks=$(($(stat -c %s "$WORK/msdos.iso") / 512))
assert_eq "one partition of type 0 over the image" "$(entry_hex 00 00 0 "$blocks")" "$(mbr_entry "$WORK/msdos.iso" 1)"
assert_eq "code: int 0x18" "cd18f4ebfd" "$(read_hex "$WORK/msdos.iso" 0 5)"
assert_eq "signature" "55aa" "$(read_hex "$WORK/msdos.iso" 510 2)"
build_image forced "$WORK/forced.iso" -quiet -R "${bios[@]}" "${efi[@]}" -isohybrid-gpt-basdat --mbr-force-bootable "$WORK/tree"
assert_eq "GPT: the protective partition active" "80" "$(read_hex "$WORK/forced.iso" 446 1)"
# sgdisk notes the active flag as unusual, and finds nothing wrong.
sgdisk -v "$WORK/forced.iso" >"$WORK/forced.sgdisk" 2>&1
assert_contains "forced: sgdisk -v" "$WORK/forced.sgdisk" "No problems found."
assert_contains "forced: sgdisk sees the flag" "$WORK/forced.sgdisk" "protective partition in the MBR is marked as active"
build_image forcedhyb "$WORK/forcedhyb.iso" -quiet -R "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" \
    -isohybrid-gpt-basdat -mbr-force-bootable "$WORK/tree"
assert_eq "hybrid: partition 1 active" "8000000017" "$(read_hex "$WORK/forcedhyb.iso" 446 5)"
assert_eq "hybrid: the others not" "0000" "$(read_hex "$WORK/forcedhyb.iso" 462 1)$(read_hex "$WORK/forcedhyb.iso" 478 1)"
build_image forcedefi "$WORK/forcedefi.iso" -quiet -R "${bios[@]}" "${efi[@]}" -efi-boot-partition --mbr-force-bootable "$WORK/tree"
assert_eq "-efi-boot-partition: the EFI partition active" "80000000ef" "$(read_hex "$WORK/forcedefi.iso" 446 5)"

# --- a table without code ---------------------------------------------------

begin_case "-efi-boot-partition: code that hands the BIOS on"
build_image efipart "$WORK/efipart.iso" -quiet -R "${bios[@]}" "${efi[@]}" -efi-boot-partition "$WORK/tree"
assert_eq "code: int 0x18, then halt" "cd18f4ebfd" "$(read_hex "$WORK/efipart.iso" 0 5)"
is_zero "$WORK/efipart.iso" 5 441 && pass_check || fail "the rest of the code area is not zero"
seabios_moves_on efipart_moves_on "$WORK/efipart.iso"

# --- refusals ---------------------------------------------------------------

begin_case "refusals"
mkdir -p "$WORK/bad/isolinux"
cp "$WORK/tree/efiboot.img" "$WORK/bad/"
head -c 2048 /dev/zero >"$WORK/bad/isolinux/isolinux.bin"
printf 'x' >"$WORK/bad/sparc.img"
head -c 100 "$ISOHDPFX" >"$WORK/short.bin"
hy=(-isohybrid-mbr "$ISOHDPFX")
# tag | message | arguments (the tree is added)
while IFS='|' read -r tag message args; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$args"
    run_dp "$tag" -o "$WORK/$tag.iso" "${argv[@]}" "$WORK/bad"
    assert_status "$tag: status" 255
    assert_contains "$tag: message" "$DP_ERR" "$message"
done <<EOF
notisolinux|Boot image '$WORK/bad/isolinux/isolinux.bin' is not ISOLINUX with the hybrid signature that -isohybrid-mbr needs|-b isolinux/isolinux.bin -no-emul-boot ${hy[*]}
nox86|-isohybrid-mbr needs an El Torito boot image of platform x86|-eltorito-platform efi -b efiboot.img -no-emul-boot ${hy[*]}
short|-isohybrid-mbr file '$WORK/short.bin' holds fewer than 432 bytes of boot code.|-b isolinux/isolinux.bin -no-emul-boot -isohybrid-mbr $WORK/short.bin
generic|Can't have -isohybrid-mbr with -generic-boot|-b isolinux/isolinux.bin -no-emul-boot ${hy[*]} -G $WORK/bad/sparc.img
sparc|Can't have -isohybrid-gpt-basdat with a Sun disk label|-isohybrid-gpt-basdat -sparc-boot $WORK/bad/sparc.img
hfs|Can't have --protective-msdos-label with -hfs, -part or -prep-boot|--protective-msdos-label -hfs
gptmsdos|Can't have --protective-msdos-label with -isohybrid-gpt-basdat|--protective-msdos-label -isohybrid-gpt-basdat
efimsdos|Can't have --protective-msdos-label with -efi-boot-partition|-eltorito-platform efi -b efiboot.img -no-emul-boot -efi-boot-partition --protective-msdos-label
force|--mbr-force-bootable needs an MBR partition table|--mbr-force-bootable
parttype|-iso_mbr_part_type needs -isohybrid-mbr|-isohybrid-gpt-basdat -iso_mbr_part_type 0x83
EOF
# type | what is wrong
while IFS='|' read -r type why; do
    [[ -z $type ]] && continue
    run_dp "type_$type" -o "$WORK/type.iso" -b isolinux/isolinux.bin -no-emul-boot "${hy[@]}" -iso_mbr_part_type "$type" "$WORK/bad"
    assert_status "-iso_mbr_part_type $type ($why): status" 255
    assert_contains "-iso_mbr_part_type $type: message" "$DP_ERR" "Bad partition type for -iso_mbr_part_type: '$type'"
done <<EOF
0|unused
0x100|too large
256|too large
0xee|claims a GPT
0x|no digits
x17|not a number
17h|trailing text
-1|negative
EOF

e2e_finish
