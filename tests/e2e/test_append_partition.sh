#!/usr/bin/env bash
# Partitions appended after the volume (-append_partition N TYPE FILE),
# listed in the MBR or, with -appended_part_as_gpt, in a GPT; an El Torito
# entry that names one (--interval:appended_partition_N:all::) so that the
# ESP is stored once. sfdisk, sgdisk, partx and blkid read the tables; the
# partitions' bytes are their files'; 7-Zip, iso-info and udfinfo still read
# the volume; OVMF boots the EFI program from the appended ESP as a stick
# (with the El Torito record masked) and through the catalog entry from a
# disc, and SeaBIOS ISOLINUX from the stick.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

ISOHDPFX=/usr/lib/ISOLINUX/isohdpfx.bin
EFI_GUID=C12A7328-F81F-11D2-BA4B-00A0C93EC93B
need_seabios
need_isolinux
need_ovmf
[[ -f $ISOHDPFX ]] || skip_test "isolinux's isohdpfx.bin is not installed"
for tool in sfdisk sgdisk partx blkid 7zz iso-info udfinfo; do
    have "$tool" || skip_test "$tool is not installed"
done

build_efi_program || { fail "building the EFI program failed"; e2e_finish; }

# same_as_file TAG ISO BLOCK FILE: the image holds FILE's bytes from 512-byte
# block BLOCK on, and zeros after them to the partition's end (COUNT blocks).
same_as_file() {
    local tag=$1 iso=$2 block=$3 file=$4 count=$5 size
    size=$(stat -c %s "$file")
    cmp -s -n "$size" -i "$((block * 512)):0" "$iso" "$file" \
        && pass_check || fail "$tag: the bytes at block $block are not those of $file"
    is_zero "$iso" $((block * 512 + size)) $((count * 512 - size)) \
        && pass_check || fail "$tag: the partition's padding is not zero"
}

# tree_reads TAG ISO: 7-Zip and iso-info read the volume's tree.
tree_reads() {
    extract_7zz "$2" "$WORK/$1.x"
    assert_same_bytes "$1: 7-Zip reads a file" "$WORK/tree/docs/data.bin" "$WORK/$1.x/docs/data.bin"
    iso-info --no-header -f "$2" >"$WORK/$1.isoinfo" 2>&1
    assert_contains "$1: iso-info lists the tree" "$WORK/$1.isoinfo" "/docs/data.bin"
}

catalog_sector() {
    read_le32 "$1" $((17 * SECTOR + 71))
}

# slot_hex ISO N: the first 12 bytes of catalog slot N.
slot_hex() {
    read_hex "$1" $(($(catalog_sector "$1") * SECTOR + 32 * $2)) 12
}

# --- the tree and the partitions' files -------------------------------------

mkdir -p "$WORK/tree/docs"
isolinux_tree "$WORK/tree"
random_file "$WORK/tree/docs/data.bin" 30000
make_fat "$WORK/esp.img" 2048 || fail "making the FAT image failed"
# A size that is no whole number of sectors: the partition is padded.
random_file "$WORK/data.part" 70001
bios=(-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table)
efi=(-eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot)
esp_size=$(stat -c %s "$WORK/esp.img")
export SOURCE_DATE_EPOCH=1700000000

build_image plain "$WORK/plain.iso" -quiet -R "${bios[@]}" "$WORK/tree"

# --- MBR: ISOLINUX's code, the volume, the appended ESP ------------------

begin_case "-isohybrid-mbr, -append_partition 2 0xef: the ESP after the volume, stored once"
iso=$WORK/mbr.iso
build_image mbr "$iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" \
    -append_partition 2 0xef "$WORK/esp.img" "$WORK/tree"
size=$(stat -c %s "$iso")
esp_blocks=$(((esp_size + 32767) / 32768 * 64))
esp_first=$((size / 512 - esp_blocks))
((esp_first % 64 == 0)) && pass_check || fail "the ESP starts at block $esp_first, not on a 32 KiB boundary"
assert_eq "partition 1: active, type 0x17, the volume up to the ESP" \
    "$(entry_hex 80 17 0 "$esp_first")" "$(mbr_entry "$iso" 1)"
assert_eq "partition 2: type 0xef, the ESP to the image's end" \
    "$(entry_hex 00 ef "$esp_first" "$esp_blocks")" "$(mbr_entry "$iso" 2)"
is_zero "$iso" $((446 + 32)) 32 && pass_check || fail "entries 3 and 4 are not empty"
same_as_file mbr "$iso" "$esp_first" "$WORK/esp.img" "$esp_blocks"
assert_eq "the volume's size counts the whole image" $((size / SECTOR)) "$(pvd_field "$iso" space_size)"
assert_eq "EFI entry: no emulation, the ESP's sectors, at its first sector" \
    "880000000000$(le16_hex $((esp_size / 512)))$(le32_hex $((esp_first / 4)))" "$(slot_hex "$iso" 3)"
if grep -q "esp.img\|ESP.IMG" <(iso_walk "$iso"); then fail "the ESP is a file of the tree too"; else pass_check; fi
sfdisk_clean mbr "$iso"
assert_eq "sfdisk --dump: partition 2 start" "$esp_first" "$(sfdisk_part "$iso" 2 start)"
assert_eq "sfdisk --dump: partition 2 size" "$esp_blocks" "$(sfdisk_part "$iso" 2 size)"
assert_eq "sfdisk --dump: partition 2 type" "ef" "$(sfdisk_part "$iso" 2 type)"
sfdisk -J "$iso" >"$WORK/mbr.json" 2>&1
assert_contains "sfdisk -J: partition 2 start" "$WORK/mbr.json" "\"start\": $esp_first,"
assert_contains "sfdisk -J: partition 2 size" "$WORK/mbr.json" "\"size\": $esp_blocks,"
partx --raw --noheadings --output NR,START,SECTORS,TYPE "$iso" >"$WORK/mbr.partx" 2>&1
assert_contains "partx: partition 1" "$WORK/mbr.partx" "1 0 $esp_first 0x17"
assert_contains "partx: partition 2" "$WORK/mbr.partx" "2 $esp_first $esp_blocks 0xef"
blkid -p -o export "$iso" >"$WORK/mbr.blkid" 2>&1
assert_contains "blkid: ISO9660" "$WORK/mbr.blkid" "TYPE=iso9660"
assert_contains "blkid: a DOS table" "$WORK/mbr.blkid" "PTTYPE=dos"
blkid -p -O $((esp_first * 512)) -o export "$iso" >"$WORK/mbr.esp.blkid" 2>&1
assert_contains "blkid: the ESP is FAT" "$WORK/mbr.esp.blkid" "TYPE=vfat"
tree_reads mbr "$iso"
boot_ovmf mbr_uefi_cd cd "$iso"
mbr_only "$iso" "$WORK/mbr-masked.iso"
boot_ovmf mbr_uefi_stick disk "$WORK/mbr-masked.iso"
run_seabios mbr_bios_stick disk "$iso" 200 "$ISOLINUX_MARKER"
assert_contains "mbr_bios_stick: ISOLINUX from the disk" "$WORK/mbr_bios_stick.serial" "$ISOLINUX_MARKER"
boot_seabios mbr_bios_cd "$iso" "$ISOLINUX_MARKER"

# --- the same given as a GUID, after -b and with --efi-boot ---------------

begin_case "TYPE as a GUID and the entry's other spellings give the same image"
# tag | the EFI entry's options | the partition's type
while IFS='|' read -r tag entry type; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$entry"
    build_image "$tag" "$WORK/$tag.iso" -quiet -R -J "${bios[@]}" "${argv[@]}" -isohybrid-mbr "$ISOHDPFX" \
        -append_partition 2 "$type" "$WORK/esp.img" "$WORK/tree"
    # The images differ in the command line of the version block only.
    version=$(grep -abo -- "-append_partition" "$WORK/$tag.iso" | head -n 1 | cut -d: -f1)
    cmp -s -n "$((version / SECTOR * SECTOR))" "$iso" "$WORK/$tag.iso" && pass_check \
        || fail "$tag: the image differs before its version block"
    cmp -s -i $(((version / SECTOR + 1) * SECTOR)) "$iso" "$WORK/$tag.iso" && pass_check \
        || fail "$tag: the image differs after its version block"
done <<EOF
guid|-eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot|$EFI_GUID
upper|-eltorito-alt-boot --efi-boot --interval:appended_partition_2:all:: -no-emul-boot|0xEF
b|-eltorito-alt-boot -eltorito-platform efi -b --interval:appended_partition_2:all:: -no-emul-boot|0xef
EOF

# --- MBR without boot code: the int 0x18 code, entries where N says ---------

begin_case "appended partitions alone: entry N, the code that hands a BIOS on"
iso=$WORK/alone.iso
build_image alone "$iso" -quiet -R -append_partition 3 0x83 "$WORK/data.part" \
    -append_partition 1 0x0c "$WORK/esp.img" "$WORK/tree"
data_blocks=$(((70001 + 32767) / 32768 * 64))
first1=$(sfdisk_part "$iso" 1 start)
first3=$(sfdisk_part "$iso" 3 start)
assert_eq "partition 1: type 0x0c" "$(entry_hex 00 0c "$first1" "$esp_blocks")" "$(mbr_entry "$iso" 1)"
assert_eq "partition 3 follows partition 1" "$(entry_hex 00 83 $((first1 + esp_blocks)) "$data_blocks")" "$(mbr_entry "$iso" 3)"
is_zero "$iso" $((446 + 16)) 16 && is_zero "$iso" $((446 + 48)) 16 \
    && pass_check || fail "entries 2 and 4 are not empty"
assert_eq "the image ends with partition 3" $(((first3 + data_blocks) * 512)) "$(stat -c %s "$iso")"
assert_eq "MBR code: int 0x18" "cd18f4ebfd" "$(read_hex "$iso" 0 5)"
same_as_file alone1 "$iso" "$first1" "$WORK/esp.img" "$esp_blocks"
same_as_file alone3 "$iso" "$first3" "$WORK/data.part" "$data_blocks"
sfdisk_clean alone "$iso"
tree_reads alone "$iso"
seabios_moves_on() {
    local tag=$1 serial=$WORK/$1.serial
    : >"$serial"
    timeout 25 "$QEMU_BIOS" -accel tcg -display none -no-reboot -net none -m 64 \
        -serial "file:$serial" -boot order=cd -drive "if=ide,format=raw,snapshot=on,file=$2" \
        -cdrom "$WORK/plain.iso" >"$WORK/$tag.qemu" 2>&1 &
    wait_for_serial $! "$serial" 200 "$ISOLINUX_MARKER"
    assert_contains "$tag: the BIOS went on to the disc" "$serial" "$ISOLINUX_MARKER"
}
seabios_moves_on alone_moves_on "$iso"

begin_case "-efi-boot-partition beside an appended partition"
iso=$WORK/efipart.iso
cp "$WORK/esp.img" "$WORK/tree/efiboot.img"
build_image efipart "$iso" -quiet -R "${bios[@]}" -eltorito-alt-boot -e efiboot.img -efi-boot-partition \
    -append_partition 2 0x83 "$WORK/data.part" "$WORK/tree"
efi_lba=$(iso_walk "$iso" | awk -F'|' '$2 == "/EFIBOOT.IMG;1" { print $3 }')
assert_eq "partition 1: the EFI image in the volume" "$(entry_hex 00 ef $((efi_lba * 4)) $((esp_size / 512)))" "$(mbr_entry "$iso" 1)"
first2=$(sfdisk_part "$iso" 2 start)
assert_eq "partition 2: the appended one" "$(entry_hex 00 83 "$first2" "$data_blocks")" "$(mbr_entry "$iso" 2)"
same_as_file efipart "$iso" "$first2" "$WORK/data.part" "$data_blocks"
sfdisk_clean efipart "$iso"
mbr_only "$iso" "$WORK/efipart-masked.iso"
boot_ovmf efipart_uefi_stick disk "$WORK/efipart-masked.iso"
rm "$WORK/tree/efiboot.img"

# --- GPT -----------------------------------------------------------------

begin_case "-appended_part_as_gpt with -isohybrid-mbr: the ESP in the GPT, a hybrid MBR"
iso=$WORK/gpt.iso
build_image gpt "$iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" \
    -append_partition 2 "$EFI_GUID" "$WORK/esp.img" -appended_part_as_gpt "$WORK/tree"
size=$(stat -c %s "$iso")
sgdisk_clean gpt "$iso"
sgdisk -i 2 "$iso" >"$WORK/gpt.i2" 2>&1
assert_contains "GPT partition 2: EFI System" "$WORK/gpt.i2" "Partition GUID code: $EFI_GUID"
esp_first=$(awk '/^First sector:/ { print $3 }' "$WORK/gpt.i2")
esp_last=$(awk '/^Last sector:/ { print $3 }' "$WORK/gpt.i2")
assert_eq "GPT partition 2 ends on a 32 KiB boundary" 0 $(((esp_last + 1) % 64))
assert_eq "GPT partition 2: the ESP's whole sectors" "$esp_blocks" $((esp_last - esp_first + 1))
# The backup GPT (9 sectors) follows the ESP.
assert_eq "the backup GPT follows the ESP" $((size / 512 - 36)) $((esp_last + 1))
sgdisk -i 1 "$iso" >"$WORK/gpt.i1" 2>&1
assert_contains "GPT partition 1: the volume as Basic Data" "$WORK/gpt.i1" "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
assert_contains "GPT partition 1 ends before the ESP" "$WORK/gpt.i1" "Last sector: $((esp_first - 1)) "
same_as_file gpt "$iso" "$esp_first" "$WORK/esp.img" "$esp_blocks"
# The hybrid MBR lists the volume and the GPT's blocks, not the ESP.
assert_eq "MBR partition 1: the volume from block 64" "$(entry_hex 00 17 64 $((esp_first - 64)))" "$(mbr_entry "$iso" 1)"
assert_eq "MBR partition 2: the GPT's blocks" "$(entry_hex 00 ee 1 63)" "$(mbr_entry "$iso" 2)"
sfdisk_clean gpt "$iso"
partx --raw --noheadings --output NR,START,SECTORS "$iso" >"$WORK/gpt.partx" 2>&1
blkid -p -o export "$iso" >"$WORK/gpt.blkid" 2>&1
assert_contains "blkid: ISO9660" "$WORK/gpt.blkid" "TYPE=iso9660"
tree_reads gpt "$iso"
boot_ovmf gpt_uefi_cd cd "$iso"
mbr_only "$iso" "$WORK/gpt-masked.iso"
boot_ovmf gpt_uefi_stick disk "$WORK/gpt-masked.iso"
run_seabios gpt_bios_stick disk "$iso" 200 "$ISOLINUX_MARKER"
assert_contains "gpt_bios_stick: ISOLINUX from the disk" "$WORK/gpt_bios_stick.serial" "$ISOLINUX_MARKER"

begin_case "-appended_part_as_gpt alone: a protective MBR, type bytes as GUIDs"
iso=$WORK/pgpt.iso
build_image pgpt "$iso" -quiet -R -append_partition 2 0xef "$WORK/esp.img" \
    -append_partition 3 0x83 "$WORK/data.part" -appended_part_as_gpt "$WORK/tree"
sgdisk_clean pgpt "$iso"
assert_eq "MBR partition 1: protective" "$(entry_hex 00 ee 1 $(($(stat -c %s "$iso") / 512 - 1)))" "$(mbr_entry "$iso" 1)"
sgdisk -i 2 "$iso" >"$WORK/pgpt.i2" 2>&1
assert_contains "GPT partition 2: 0xef is EFI System" "$WORK/pgpt.i2" "Partition GUID code: $EFI_GUID"
sgdisk -i 3 "$iso" >"$WORK/pgpt.i3" 2>&1
assert_contains "GPT partition 3: 0x83 is Linux data" "$WORK/pgpt.i3" "Partition GUID code: 0FC63DAF-8483-4772-8E79-3D69D8477DE4"
first3=$(awk '/^First sector:/ { print $3 }' "$WORK/pgpt.i3")
same_as_file pgpt "$iso" "$first3" "$WORK/data.part" "$data_blocks"
mbr_only "$iso" "$WORK/pgpt-masked.iso"
boot_ovmf pgpt_uefi_stick disk "$WORK/pgpt-masked.iso"

# --- UDF: anchors at the image's end again ----------------------------------

begin_case "UDF with appended partitions: the anchors that readers find from the end"
for form in mbr gpt; do
    extra=()
    [[ $form == gpt ]] && extra=(-appended_part_as_gpt)
    iso=$WORK/udf-$form.iso
    build_image "udf-$form" "$iso" -quiet -R -udf -append_partition 2 0xef "$WORK/esp.img" "${extra[@]}" "$WORK/tree"
    last=$(($(stat -c %s "$iso") / SECTOR - 1))
    if [[ $form == mbr ]]; then at=$last; else at=$((last - 256)); fi
    # An anchor's tag: identifier 2, its own location at byte 12.
    assert_eq "udf-$form: an anchor in sector $at" "0200" "$(read_hex "$iso" $((at * SECTOR)) 2)"
    assert_eq "udf-$form: it names its sector" "$(le32_hex "$at")" "$(read_hex "$iso" $((at * SECTOR + 12)) 4)"
    udfinfo "$iso" >"$WORK/udf-$form.udfinfo" 2>&1
    assert_eq "udf-$form: udfinfo status" 0 $?
    assert_not_contains "udf-$form: udfinfo warns of nothing" "$WORK/udf-$form.udfinfo" "arning"
    [[ $form == gpt ]] && sgdisk_clean "udf-$form" "$iso"
    [[ $form == mbr ]] && sfdisk_clean "udf-$form" "$iso"
done

# --- images without the options -------------------------------------------

begin_case "-appended_part_as_gpt without -append_partition changes nothing"
build_image asgpt "$WORK/asgpt.iso" -quiet -R "${bios[@]}" -appended_part_as_gpt "$WORK/tree"
version=$(grep -abo -- "-appended_part_as_gpt" "$WORK/asgpt.iso" | head -n 1 | cut -d: -f1)
cmp -s -n "$((version / SECTOR * SECTOR))" "$WORK/plain.iso" "$WORK/asgpt.iso" && pass_check \
    || fail "the image differs from the plain one before its version block"

# --- refusals ---------------------------------------------------------------

begin_case "refusals"
mkdir -p "$WORK/bad"
printf 'x' >"$WORK/bad/sparc.img"
: >"$WORK/empty.part"
ap=(-append_partition 2 0xef "$WORK/esp.img")
# tag | message | arguments (the tree is added)
while IFS='|' read -r tag message args; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$args"
    run_dp "$tag" -o "$WORK/$tag.iso" "${argv[@]}" "$WORK/bad"
    assert_status "$tag: status" 255
    assert_contains "$tag: message" "$DP_ERR" "$message"
done <<EOF
n0|-append_partition: partition number '0' is not 1, 2, 3 or 4|-append_partition 0 0xef $WORK/esp.img
n5|-append_partition: partition number '5' is not 1, 2, 3 or 4|-append_partition 5 0xef $WORK/esp.img
nx|-append_partition: partition number 'x' is not 1, 2, 3 or 4|-append_partition x 0xef $WORK/esp.img
twice|-append_partition: partition 2 is given twice|${ap[*]} -append_partition 2 0x83 $WORK/data.part
type|-append_partition: unreadable partition type 'efi'|-append_partition 2 efi $WORK/esp.img
type3|-append_partition: unreadable partition type '0x123'|-append_partition 2 0x123 $WORK/esp.img
type0|-append_partition: partition type '0x00' is not allowed|-append_partition 2 0x00 $WORK/esp.img
typeee|-append_partition: partition type '0xee' is not allowed|-append_partition 2 0xee $WORK/esp.img
guid|-append_partition: unreadable partition type 'C12A7328-F81F-11D2-BA4B-00A0C93EC93'|-append_partition 2 C12A7328-F81F-11D2-BA4B-00A0C93EC93 $WORK/esp.img
nombr|-append_partition: GPT type 01234567-89AB-CDEF-0123-456789ABCDEF has no MBR type byte|-append_partition 2 01234567-89AB-CDEF-0123-456789ABCDEF $WORK/esp.img
nogpt|-append_partition: MBR type 0x42 has no GPT type|-append_partition 2 0x42 $WORK/esp.img -appended_part_as_gpt
dir|-append_partition: partition file '$WORK/bad' is not a regular file|-append_partition 2 0xef $WORK/bad
empty|-append_partition: partition file '$WORK/empty.part' is empty|-append_partition 2 0xef $WORK/empty.part
short|-append_partition needs FILE after its other arguments|-append_partition 2
iso1|-append_partition: MBR partition 1 is the ISO9660 volume's|-b sparc.img -no-emul-boot -isohybrid-mbr $ISOHDPFX -append_partition 1 0xef $WORK/esp.img
gpt1|-append_partition: GPT partition 1 is the ISO9660 volume's|-append_partition 1 0xef $WORK/esp.img -appended_part_as_gpt
gptefi|-append_partition: GPT partition 2 is the EFI boot image's|-e sparc.img -isohybrid-gpt-basdat ${ap[*]}
efi1|-append_partition: MBR partition 1 is the EFI boot image's|-e sparc.img -efi-boot-partition -append_partition 1 0xef $WORK/esp.img
generic|Can't have -append_partition with -generic-boot|${ap[*]} -G $WORK/bad/sparc.img
sparc|Can't have -append_partition with a Sun disk label|${ap[*]} -sparc-boot $WORK/bad/sparc.img
hfs|Can't have -append_partition with -hfs, -part or -prep-boot|${ap[*]} -hfs
msdos|Can't have -append_partition with --protective-msdos-label|${ap[*]} --protective-msdos-label
multi|Can't have -append_partition with -C or -M|${ap[*]} -C 0,1000
interval|names appended partition 3, which -append_partition does not give|${ap[*]} -e --interval:appended_partition_3:all::
nointerval|names appended partition 2, which -append_partition does not give|-e --interval:appended_partition_2:all::
badinterval|the only interval a boot image can name is a whole appended partition|-e --interval:appended_partition_2:0-10::
bit|is an appended partition: -boot-info-table patches files of the tree only|${ap[*]} -b --interval:appended_partition_2:all:: -no-emul-boot -boot-info-table
isohybrid|is an appended partition: -isohybrid-mbr, --grub2-mbr and --grub2-boot-info need|${ap[*]} -b --interval:appended_partition_2:all:: -no-emul-boot -isohybrid-mbr $ISOHDPFX
efipart|Can't have -efi-boot-partition with an EFI boot image that is appended partition 2|${ap[*]} -e --interval:appended_partition_2:all:: -efi-boot-partition
stream|Cannot use boot options with -stream-media-size|${ap[*]} -stream-media-size 1000
EOF
# A file that is not there: the status is the system's error number.
run_dp missing -o "$WORK/missing.iso" -append_partition 2 0xef "$WORK/none.part" "$WORK/bad"
assert_status "missing: status (ENOENT)" 2
assert_contains "missing: message" "$DP_ERR" "-append_partition: cannot read partition file '$WORK/none.part'"

e2e_finish
