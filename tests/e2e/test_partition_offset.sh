#!/usr/bin/env bash
# -partition_offset N: partition 1 of the table starts at sector N and holds
# its own copy of the volume descriptors, path tables and directories with
# addresses counted from its start, so that the partition alone (a stick's
# /dev/sdX1) reads as ISO9660 and no partition starts at block 0, while the
# image read from block 0 stays the same volume. The kernel (kread) reads
# both, the whole image and the partition cut out of it, and sees the source
# tree (Rock Ridge with relocated directories, long names in continuation
# areas, links; Joliet); 7-Zip and iso-info read the partition; sfdisk and
# sgdisk read the tables; OVMF and SeaBIOS boot the image laid out as live
# media lay it out (-partition_offset 16 with ISOLINUX's MBR, a GPT and an
# appended ESP).
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

export TZ=UTC
ISOHDPFX=/usr/lib/ISOLINUX/isohdpfx.bin
for tool in sfdisk sgdisk 7zz iso-info; do
    have "$tool" || skip_test "$tool is not installed"
done
need_kread
need_seabios
need_isolinux
need_ovmf
[[ -f $ISOHDPFX ]] || skip_test "isolinux's isohdpfx.bin is not installed"
build_efi_program || { fail "building the EFI program failed"; e2e_finish; }

# no_partition_at_zero TAG ISO: sfdisk lists no partition from block 0.
no_partition_at_zero() {
    local starts
    starts=$(sfdisk --dump "$2" 2>/dev/null | grep -F "$2" | tr -d ' ' | sed -n 's/^.*start=\([0-9]*\),.*$/\1/p' | tr '\n' ' ')
    [[ -n $starts && " $starts " != *" 0 "* ]] && pass_check || fail "$1: a partition starts at block 0 ($starts)"
}

# partition_of ISO OUT: partition 1 as sfdisk reads it, cut out with dd.
partition_of() {
    dd if="$1" of="$2" bs=512 skip="$(sfdisk_part "$1" 1 start)" count="$(sfdisk_part "$1" 1 size)" status=none
}

# stamp_tree DIR: every entry its own modification time, in path order.
stamp_tree() {
    local t=1000000000 p
    while IFS= read -r -d '' p; do
        touch -h -d "@$t" "$p"
        t=$((t + 3600))
    done < <(find "$1" -mindepth 1 -print0 | LC_ALL=C sort -z)
}

# --- the tree -------------------------------------------------------------

T=$WORK/tree
mkdir -p "$T/docs" "$T/deep/1/2/3/4/5/6/7/8/9/10"
random_file "$T/docs/data.bin" 30000
random_file "$T/docs/big.bin" 300000
echo leaf >"$T/deep/1/2/3/4/5/6/7/8/9/10/leaf"
# Names and link targets long enough to need continuation areas.
echo long >"$T/docs/$(printf 'n%.0s' {1..240}).txt"
ln -s "$(printf 't%.0s' {1..300})" "$T/docs/long-target"
ln -s data.bin "$T/docs/to-data"
: >"$T/docs/empty"
fix_modes "$T"
stamp_tree "$T"

# --- -partition_offset 16 alone -------------------------------------------

begin_case "-partition_offset 16: partition 1 from block 64, a volume of its own"
iso=$WORK/po.iso
build_image po "$iso" -quiet -R -J -partition_offset 16 "$T"
assert_eq "partition 1: type 0x17 from block 64 to the image's end" \
    "$(entry_hex 00 17 64 $(($(stat -c %s "$iso") / 512 - 64)))" "$(mbr_entry "$iso" 1)"
assert_eq "MBR code: int 0x18" "cd18f4ebfd" "$(read_hex "$iso" 0 5)"
sfdisk_clean po "$iso"
no_partition_at_zero po "$iso"
assert_eq "sfdisk: partition 1 at block 64" 64 "$(sfdisk_part "$iso" 1 start)"
sfdisk -J "$iso" >"$WORK/po.json" 2>&1
assert_contains "sfdisk -J: partition 1 at block 64" "$WORK/po.json" "\"start\": 64,"
partition_of "$iso" "$WORK/po.part"
assert_eq "the partition's primary descriptor at its sector 16" "CD001" "$(read_text "$WORK/po.part" $((16 * SECTOR + 1)) 5)"
dpdump_text "$WORK/po.part" --iso >"$WORK/po.part.dump"
assert_not_contains "dpdump reads the partition without faults" "$WORK/po.part.dump" "BAD "
dpdump_text "$iso" --iso >"$WORK/po.dump"
assert_not_contains "dpdump reads the image without faults" "$WORK/po.dump" "BAD "
extract_7zz "$WORK/po.part" "$WORK/po.x"
assert_same_bytes "7-Zip reads a file of the partition" "$T/docs/big.bin" "$WORK/po.x/docs/big.bin"
iso-info --no-header -f "$WORK/po.part" >"$WORK/po.isoinfo" 2>&1
assert_contains "iso-info lists the partition's tree" "$WORK/po.isoinfo" "/docs/data.bin"
# The same files, the same directories; only the addresses differ.
iso_walk "$iso" | awk -F'|' '{ print $1, $2, $4 }' >"$WORK/po.walk"
iso_walk "$WORK/po.part" | awk -F'|' '{ print $1, $2, $4 }' >"$WORK/po.part.walk"
assert_same_text "the partition's records are the image's" "$WORK/po.walk" "$WORK/po.part.walk"
kread_start po-image "$iso" --fs iso9660 --ignore dsize
kread_start po-part "$WORK/po.part" --fs iso9660 --ignore dsize
kread_start po-part-disk "$WORK/po.part" --fs iso9660 --dev disk --ignore dsize
kread_start po-part-joliet "$WORK/po.part" --fs iso9660 --mount-opts norock \
    --ignore mode,uid,gid,dsize,dnlink,mtime

# --- the live-media layout --------------------------------------------------

begin_case "-partition_offset 16 with ISOLINUX's MBR, a GPT and an appended ESP"
L=$WORK/live
mkdir -p "$L"
cp -a "$T/." "$L/"
isolinux_tree "$L"
make_fat "$WORK/esp.img" 2048 || fail "making the FAT image failed"
live=$WORK/live.iso
build_image live "$live" -quiet -R -J -partition_offset 16 \
    -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table \
    -isohybrid-mbr "$ISOHDPFX" --mbr-force-bootable \
    -append_partition 2 C12A7328-F81F-11D2-BA4B-00A0C93EC93B "$WORK/esp.img" -appended_part_as_gpt \
    -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot -isohybrid-gpt-basdat "$L"
sgdisk -v "$live" >"$WORK/live.sgdisk" 2>&1
assert_contains "sgdisk -v" "$WORK/live.sgdisk" "No problems found."
sgdisk -i 1 "$live" >"$WORK/live.i1" 2>&1
assert_contains "GPT partition 1 from block 64" "$WORK/live.i1" "First sector: 64 "
sfdisk_clean live "$live"
no_partition_at_zero live "$live"
assert_eq "MBR partition 1: active, from block 64" 80 "$(read_hex "$live" 446 1)"
partition_of "$live" "$WORK/live.part"
extract_7zz "$WORK/live.part" "$WORK/live.x"
assert_same_bytes "7-Zip reads the partition" "$T/docs/data.bin" "$WORK/live.x/docs/data.bin"
# Partition 1's boot record names the shared catalog by its own address.
cat_image=$(read_le32 "$live" $((17 * SECTOR + 71)))
cat_part=$(read_le32 "$WORK/live.part" $((17 * SECTOR + 71)))
assert_eq "the partition's boot record: the catalog 16 sectors less" $((cat_image - 16)) "$cat_part"
kread_start live-part "$WORK/live.part" --fs iso9660 --dev disk --ignore dsize
kread_start live-image "$live" --fs iso9660 --ignore dsize
boot_seabios live_bios_cd "$live" "$ISOLINUX_MARKER"
run_seabios live_bios_stick disk "$live" 200 "$ISOLINUX_MARKER"
assert_contains "live_bios_stick: ISOLINUX from the disk" "$WORK/live_bios_stick.serial" "$ISOLINUX_MARKER"
boot_ovmf live_uefi_cd cd "$live"
mbr_only "$live" "$WORK/live-masked.iso"
boot_ovmf live_uefi_stick disk "$WORK/live-masked.iso"

# --- a larger offset ----------------------------------------------------------

begin_case "-partition_offset 40 with -isohybrid-mbr"
build_image po40 "$WORK/po40.iso" -quiet -R -partition_offset 40 \
    -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table \
    -isohybrid-mbr "$ISOHDPFX" "$L"
assert_eq "partition 1: active, from block 160" \
    "$(entry_hex 80 17 160 $(($(stat -c %s "$WORK/po40.iso") / 512 - 160)))" "$(mbr_entry "$WORK/po40.iso" 1)"
partition_of "$WORK/po40.iso" "$WORK/po40.part"
dpdump_text "$WORK/po40.part" --iso >"$WORK/po40.part.dump"
assert_not_contains "dpdump reads the partition without faults" "$WORK/po40.part.dump" "BAD "
kread_start po40-part "$WORK/po40.part" --fs iso9660 --ignore dsize
boot_seabios po40_bios_cd "$WORK/po40.iso" "$ISOLINUX_MARKER"

begin_case "-partition_offset 16 with -efi-boot-partition: the volume, then the EFI image"
cp "$WORK/esp.img" "$L/efiboot.img"
build_image poefi "$WORK/poefi.iso" -quiet -R -partition_offset 16 -e efiboot.img -efi-boot-partition "$L"
efi_lba=$(iso_walk "$WORK/poefi.iso" | awk -F'|' '$2 == "/EFIBOOT.IMG;1" { print $3 }')
assert_eq "partition 1: the volume from block 64 to the EFI image" \
    "$(entry_hex 00 17 64 $((efi_lba * 4 - 64)))" "$(mbr_entry "$WORK/poefi.iso" 1)"
assert_eq "partition 2: the EFI image" "$(entry_hex 00 ef $((efi_lba * 4)) $(($(stat -c %s "$WORK/esp.img") / 512)))" \
    "$(mbr_entry "$WORK/poefi.iso" 2)"
sfdisk_clean poefi "$WORK/poefi.iso"
mbr_only "$WORK/poefi.iso" "$WORK/poefi-masked.iso"
boot_ovmf poefi_uefi_stick disk "$WORK/poefi-masked.iso"
rm "$L/efiboot.img"

# --- what the kernel sees ---------------------------------------------------

kread_wait
begin_case "the kernel reads the image and its partition as the tree"
expected_manifest "$T" dsize >"$WORK/tree.want"
for tag in po-image po-part po-part-disk; do
    assert_kread "$tag: the Rock Ridge tree" "$tag" "$WORK/tree.want" '/ rr_moved$/d'
done
expected_manifest "$T" mode,uid,gid,dsize,dnlink,mtime >"$WORK/tree.joliet.want"
kread_body po-part-joliet >"$WORK/po-part-joliet.body" \
    && grep -q " docs/data.bin$" "$WORK/po-part-joliet.body" && pass_check \
    || fail "the kernel does not read the partition's Joliet tree"
# isolinux.bin's copy holds its boot information table.
expected_manifest "$L" dsize | sed '/ isolinux\/isolinux.bin$/d' >"$WORK/live.want"
for tag in live-part live-image; do
    assert_kread "$tag: the Rock Ridge tree" "$tag" "$WORK/live.want" '/ rr_moved$/d;/ isolinux\/boot.cat$/d;/ isolinux\/isolinux.bin$/d'
done
assert_kread "po40-part: the Rock Ridge tree" po40-part "$WORK/live.want" '/ rr_moved$/d;/ isolinux\/boot.cat$/d;/ isolinux\/isolinux.bin$/d'

# --- refusals ---------------------------------------------------------------

begin_case "refusals"
printf 'x' >"$WORK/sparc.img"
# tag | message | arguments (the tree is added)
while IFS='|' read -r tag message args; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$args"
    run_dp "$tag" -o "$WORK/$tag.iso" "${argv[@]}" "$T"
    assert_status "$tag: status" 255
    assert_contains "$tag: message" "$DP_ERR" "$message"
done <<EOF
one|-partition_offset 1: the partition's volume descriptors, at its sector 16, would lie among the image's own from sector 16 on; use 16 or more|-partition_offset 1
fifteen|-partition_offset 15: the partition's volume descriptors|-partition_offset 15
word|-partition_offset: 'x16' is not a number of 2048-byte sectors|-partition_offset x16
negative|-partition_offset: '-16' is not a number of 2048-byte sectors|-partition_offset -16
udf|Can't have -partition_offset with -udf|-partition_offset 16 -udf
hfs|Can't have -partition_offset with -hfs, -part or -prep-boot|-partition_offset 16 -hfs
generic|Can't have -partition_offset with -generic-boot|-partition_offset 16 -G $WORK/sparc.img
sparc|Can't have -partition_offset with a Sun disk label|-partition_offset 16 -sparc-boot $WORK/sparc.img
msdos|Can't have -partition_offset with --protective-msdos-label|-partition_offset 16 --protective-msdos-label
multi|Can't have -partition_offset with -C or -M|-partition_offset 16 -C 0,1000
EOF
# Offset 0 is no offset: the image without the option.
SOURCE_DATE_EPOCH=1700000000 build_image zero "$WORK/zero.iso" -quiet -R -partition_offset 0 "$T"
SOURCE_DATE_EPOCH=1700000000 build_image none "$WORK/none.iso" -quiet -R "$T"
version=$(grep -abo -- "-partition_offset" "$WORK/zero.iso" | head -n 1 | cut -d: -f1)
cmp -s -n "$((version / SECTOR * SECTOR))" "$WORK/none.iso" "$WORK/zero.iso" && pass_check \
    || fail "-partition_offset 0 changes the image"

e2e_finish
