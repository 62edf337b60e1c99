#!/usr/bin/env bash
# -report-boot IMAGE: for each boot set-up of the boot tests (El Torito
# entries of every emulation, ISOLINUX's and GRUB's hybrid MBR, the EFI
# partition, the GPT, the protective label, Sun labels, -G), the image's
# report gives options that rebuild it from its tree as bsdtar extracts it:
# the rebuild's report is the same, its catalog and system area the same
# bytes, and the rebuild boots in QEMU as the original does (SeaBIOS from a
# disc and from a disk, OVMF from a disk by its partition table). An
# appended partition is extracted to the file its option names. An image
# made with -partition_offset is rebuilt with it, and the kernel (kread)
# mounts partition 1 of the rebuild, cut out as sfdisk lists it, as ISO9660. Damaged
# images (truncated, a catalog or partitions beyond the end, noise) give a
# report of what is damaged or a clear error, never a crash.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

BOOT_SRC=$(cd "$(dirname "$0")/boot" && pwd)
ISOHDPFX=/usr/lib/ISOLINUX/isohdpfx.bin
GRUB_DIR=/usr/lib/grub/i386-pc
have bsdtar || skip_test "bsdtar is not installed"
have sfdisk || skip_test "sfdisk is not installed"
have nasm || skip_test "nasm is not installed"
need_seabios
need_isolinux
need_ovmf
need_kread
[[ -f $ISOHDPFX ]] || skip_test "isolinux's isohdpfx.bin is not installed"
[[ -f $GRUB_DIR/boot_hybrid.img ]] && have grub-mkimage || skip_test "grub-pc-bin is not installed"
build_efi_program || { fail "building the EFI program failed"; e2e_finish; }
export SOURCE_DATE_EPOCH=1700000000

assemble() {
    nasm -f bin -I "$BOOT_SRC/" -o "$2" "$BOOT_SRC/$1.asm" || fail "nasm $1 failed"
}

# report TAG IMAGE: -report-boot IMAGE run in the new directory $WORK/TAG.dir,
# where its files go; the report in $WORK/TAG.report, the status in
# REPORT_STATUS.
report() {
    local tag=$1 image=$2
    rm -rf "$WORK/$tag.dir"
    mkdir -p "$WORK/$tag.dir"
    REPORT_STATUS=0
    (cd "$WORK/$tag.dir" && "$DP" -report-boot "$image") >"$WORK/$tag.report" 2>"$WORK/$tag.report.err" \
        || REPORT_STATUS=$?
}

# reported_options TAG: the words of the report's option lines, in REPORTED.
reported_options() {
    local words
    words=$(sed -n 's/^option: //p' "$WORK/$1.report" | tr '\n' ' ')
    eval "REPORTED=($words)"
}

# rebuild TAG IMAGE ARGS...: reports on IMAGE, extracts its tree with
# bsdtar, builds $WORK/TAG.re.iso from it with ARGS and the reported options
# (in the report's directory, where its files are), and reports on the
# rebuild: the reports are the same, and so are the boot catalog, the system
# area and a backup GPT at the end.
rebuild() {
    local tag=$1 image=$2 catalog
    shift 2
    report "$tag" "$image"
    assert_eq "$tag: report status" 0 "$REPORT_STATUS"
    rm -rf "$WORK/$tag.tree"
    mkdir -p "$WORK/$tag.tree"
    bsdtar -xf "$image" -C "$WORK/$tag.tree" || fail "$tag: bsdtar cannot extract the tree"
    chmod -R u+w "$WORK/$tag.tree"
    reported_options "$tag"
    REBUILT=$WORK/$tag.re.iso
    (cd "$WORK/$tag.dir" && "$DP" -o "$REBUILT" "$@" "${REPORTED[@]}" "$WORK/$tag.tree") \
        >"$WORK/$tag.re.out" 2>&1 || {
        fail "$tag: the rebuild with ${REPORTED[*]} failed: $(head -c 600 "$WORK/$tag.re.out")"
        return 1
    }
    report "$tag.again" "$REBUILT"
    assert_same_text "$tag: the rebuild's report" "$WORK/$tag.report" "$WORK/$tag.again.report"
    cmp -s -n $((16 * SECTOR)) "$image" "$REBUILT" && pass_check || fail "$tag: the system areas differ"
    catalog=$(read_le32 "$image" $((17 * SECTOR + 71)))
    if [[ $(read_text "$image" $((17 * SECTOR + 7)) 23) == "EL TORITO SPECIFICATION" ]]; then
        assert_eq "$tag: the same catalog" "$(read_hex "$image" $((catalog * SECTOR)) $SECTOR)" \
            "$(read_hex "$REBUILT" $((catalog * SECTOR)) $SECTOR)"
    fi
    cmp -s <(tail -c $((9 * SECTOR)) "$image") <(tail -c $((9 * SECTOR)) "$REBUILT") && pass_check \
        || fail "$tag: the images' last sectors differ"
    assert_eq "$tag: the same size" "$(stat -c %s "$image")" "$(stat -c %s "$REBUILT")"
}

# report_has TAG TEXT...: the report holds each line.
report_has() {
    local tag=$1 line
    shift
    for line in "$@"; do
        grep -qxF -- "$line" "$WORK/$tag.report" && pass_check \
            || fail "$tag: no line '$line' in the report: $(cat "$WORK/$tag.report")"
    done
}

boot_seabios_disk() {
    run_seabios "$1" disk "$2" 200 "$3"
    assert_contains "$1: booted from the disk" "$WORK/$1.serial" "$3"
}

# --- El Torito alone (the images of test_boot.sh) ----------------------------

begin_case "floppy and hard-disk emulation, two entries"
mkdir -p "$WORK/fd" "$WORK/hd" "$WORK/two"
assemble floppy "$WORK/fd/floppy.img"
truncate -s 1474560 "$WORK/fd/floppy.img"
assemble harddisk "$WORK/hd/disk.img"
truncate -s 1474560 "$WORK/hd/disk.img"
assemble noemul "$WORK/two/first.bin"
cp "$WORK/fd/floppy.img" "$WORK/two/second.img"
build_image fd "$WORK/fd.iso" -quiet -b floppy.img "$WORK/fd"
rebuild fd "$WORK/fd.iso" -quiet
report_has fd "option: -c BOOT.CAT" "option: -b FLOPPY.IMG" \
    "firmware: BIOS from disc: yes, El Torito entry 1 (x86, 1.44 MB floppy emulation) loads /FLOPPY.IMG" \
    "firmware: UEFI from disc: no: no El Torito entry of platform efi" \
    "firmware: BIOS from stick: no: block 0 holds no master boot record (no 0x55 0xAA signature)" \
    "firmware: UEFI from stick: no: no partition table lists an EFI system partition"
boot_seabios fd_rebuilt "$REBUILT" "DP-BOOT-FLOPPY-OK"
build_image hd "$WORK/hd.iso" -quiet -b disk.img -hard-disk-boot "$WORK/hd"
rebuild hd "$WORK/hd.iso" -quiet
report_has hd "option: -hard-disk-boot"
boot_seabios hd_rebuilt "$REBUILT" "DP-BOOT-HARDDISK-OK"
mkdir -p "$WORK/two/boot"
build_image two "$WORK/two.iso" -quiet -R -b first.bin -no-emul-boot -boot-load-size 2 -boot-load-seg 0x7c0 \
    -eltorito-alt-boot -b second.img -no-boot -c boot/my.cat "$WORK/two"
rebuild two "$WORK/two.iso" -quiet -R
report_has two "option: -c boot/my.cat" "option: -b first.bin" "option: -boot-load-size 2" \
    "option: -boot-load-seg 0x7c0" "option: -eltorito-alt-boot" "option: -b second.img" "option: -no-boot"
boot_seabios two_rebuilt "$REBUILT" "DP-BOOT-NOEMUL-OK"

begin_case "a hidden catalog, ISOLINUX's boot information table"
mkdir -p "$WORK/iso"
isolinux_tree "$WORK/iso"
build_image hidden "$WORK/hidden.iso" -quiet -R -J -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 \
    -boot-info-table -hide boot.catalog -hide-joliet boot.catalog "$WORK/iso"
rebuild hidden "$WORK/hidden.iso" -quiet -R -J
report_has hidden "option: -c boot.catalog" "option: -hide boot.catalog" "option: -boot-info-table" \
    "note: the boot catalog is no file of the tree; it is rebuilt as a hidden boot.catalog"
# Without a Joliet tree, none is asked for by hiding the catalog there.
build_image hiddenrr "$WORK/hiddenrr.iso" -quiet -R -b isolinux/isolinux.bin -no-emul-boot -hide boot.catalog "$WORK/iso"
rebuild hiddenrr "$WORK/hiddenrr.iso" -quiet -R
assert_not_contains "hiddenrr: no -hide-joliet" "$WORK/hiddenrr.report" "-hide-joliet"
# Without Rock Ridge, bsdtar extracts the Joliet names: the report's paths.
build_image joliet "$WORK/joliet.iso" -quiet -J -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot \
    -boot-load-size 4 -boot-info-table "$WORK/iso"
rebuild joliet "$WORK/joliet.iso" -quiet -J
report_has joliet "option: -c isolinux/boot.cat" "option: -b isolinux/isolinux.bin"
boot_seabios joliet_rebuilt "$REBUILT" "$ISOLINUX_MARKER"
# Without the table the option is not reported.
build_image notable "$WORK/notable.iso" -quiet -R -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 "$WORK/iso"
report notable "$WORK/notable.iso"
assert_not_contains "no table, no -boot-info-table" "$WORK/notable.report" "-boot-info-table"

# --- the hybrid tables (test_uefi.sh, test_hybrid_boot.sh) -------------------

mkdir -p "$WORK/tree/docs"
isolinux_tree "$WORK/tree"
make_fat "$WORK/tree/efiboot.img" 2048 || fail "making the FAT image failed"
random_file "$WORK/tree/docs/data.bin" 30000
random_file "$WORK/tree/zz-last.bin" 5000
bios=(-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table)
efi=(-eltorito-alt-boot -eltorito-platform efi -b efiboot.img -no-emul-boot)

begin_case "-efi-boot-partition"
build_image efipart "$WORK/efipart.iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -efi-boot-partition "$WORK/tree"
rebuild efipart "$WORK/efipart.iso" -quiet -R -J
report_has efipart "option: -e efiboot.img" "option: -efi-boot-partition" \
    "firmware: UEFI from disc: yes, El Torito entry 2 (efi) holds a FAT file system with EFI/BOOT/BOOTX64.EFI" \
    "firmware: BIOS from stick: no: the MBR code hands back to the BIOS (int 0x18), which tries its next device" \
    "firmware: UEFI from stick: yes, partition 1 of type 0xEF holds a FAT file system with EFI/BOOT/BOOTX64.EFI"
mbr_only "$REBUILT" "$WORK/efipart-masked.iso"
boot_ovmf efipart_uefi_stick disk "$WORK/efipart-masked.iso"

begin_case "-isohybrid-mbr"
build_image mbr "$WORK/mbr.iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" "$WORK/tree"
rebuild mbr "$WORK/mbr.iso" -quiet -R -J
report_has mbr "option: -isohybrid-mbr mbr-code.bin" \
    "file: mbr-code.bin: ISOLINUX's MBR boot code (bytes 0 to 431), 432 bytes from byte 0" \
    "firmware: BIOS from stick: yes, MBR code of ISOLINUX pointing at /isolinux/isolinux.bin" \
    "firmware: UEFI from stick: yes, partition 2 of type 0xEF holds a FAT file system with EFI/BOOT/BOOTX64.EFI"
assert_eq "mbr: the code file" "$(read_hex "$ISOHDPFX" 0 432)" "$(read_hex "$WORK/mbr.dir/mbr-code.bin" 0 432)"
boot_seabios_disk mbr_bios_stick "$REBUILT" "$ISOLINUX_MARKER"
build_image mbr83 "$WORK/mbr83.iso" -quiet -R "${bios[@]}" -isohybrid-mbr "$ISOHDPFX" -iso_mbr_part_type 0x83 "$WORK/tree"
rebuild mbr83 "$WORK/mbr83.iso" -quiet -R
report_has mbr83 "option: -iso_mbr_part_type 0x83"

begin_case "-isohybrid-gpt-basdat, with and without -isohybrid-mbr"
build_image hyb "$WORK/hyb.iso" -quiet -R -J "${bios[@]}" "${efi[@]}" -isohybrid-mbr "$ISOHDPFX" -isohybrid-gpt-basdat "$WORK/tree"
rebuild hyb "$WORK/hyb.iso" -quiet -R -J
report_has hyb "option: -isohybrid-gpt-basdat" \
    "firmware: UEFI from stick: yes, GPT partition 2 (EFI System) holds a FAT file system with EFI/BOOT/BOOTX64.EFI"
mbr_only "$REBUILT" "$WORK/hyb-masked.iso"
boot_ovmf hyb_uefi_stick disk "$WORK/hyb-masked.iso"
build_image forced "$WORK/forced.iso" -quiet -R "${bios[@]}" "${efi[@]}" -isohybrid-gpt-basdat --mbr-force-bootable "$WORK/tree"
rebuild forced "$WORK/forced.iso" -quiet -R
report_has forced "option: -isohybrid-gpt-basdat" "option: --mbr-force-bootable"
build_image msdos "$WORK/msdos.iso" -quiet -R "${bios[@]}" --protective-msdos-label "$WORK/tree"
rebuild msdos "$WORK/msdos.iso" -quiet -R
report_has msdos "option: --protective-msdos-label"

begin_case "--grub2-mbr and --grub2-boot-info"
mkdir -p "$WORK/grub/boot/grub"
grub-mkimage -O i386-pc-eltorito -p /boot/grub -o "$WORK/grub/boot/grub/eltorito.img" \
    biosdisk iso9660 normal configfile echo serial terminal 2>"$WORK/mkimage.err" || fail "grub-mkimage failed"
printf '%s\n' "serial --unit=0 --speed=115200" "terminal_output serial console" "echo DP-GRUB-MARKER-OK" \
    >"$WORK/grub/boot/grub/grub.cfg"
cp "$WORK/tree/efiboot.img" "$WORK/grub/"
build_image grub "$WORK/grub.iso" -quiet -R -b boot/grub/eltorito.img -c boot/grub/boot.cat -no-emul-boot \
    -boot-load-size 4 -boot-info-table "${efi[@]}" --grub2-mbr "$GRUB_DIR/boot_hybrid.img" --grub2-boot-info \
    -isohybrid-gpt-basdat "$WORK/grub"
rebuild grub "$WORK/grub.iso" -quiet -R
report_has grub "option: --grub2-mbr mbr-code.bin" "option: --grub2-boot-info" \
    "firmware: BIOS from stick: yes, MBR code of GRUB pointing at /boot/grub/eltorito.img"
boot_seabios_disk grub_bios_stick "$REBUILT" "DP-GRUB-MARKER-OK"
build_image noinfo "$WORK/noinfo.iso" -quiet -R -b boot/grub/eltorito.img -no-emul-boot -boot-load-size 4 \
    --grub2-mbr "$GRUB_DIR/boot_hybrid.img" "$WORK/grub"
report noinfo "$WORK/noinfo.iso"
report_has noinfo "firmware: BIOS from stick: no: MBR code of GRUB pointing at /boot/grub/eltorito.img, whose copy lacks the block address of --grub2-boot-info"

# --- Sun labels and -G (test_sun_boot.sh) ------------------------------------

begin_case "Sun labels and the generic boot area"
make_tree "$WORK/sun" <<'EOF'
r|readme.txt|300
d|sub
r|sub/data.bin|5000
EOF
random_file "$WORK/big.img" 400000
random_file "$WORK/small.img" 5000
random_file "$WORK/area.bin" 40000
build_image sparc "$WORK/sparc.iso" -quiet -sparc-boot "$WORK/big.img,$WORK/small.img" -sparc-label "E2E SPARC LABEL" "$WORK/sun"
rebuild sparc "$WORK/sparc.iso" -quiet
report_has sparc "option: -sparc-boot sparc-boot-1.img,sparc-boot-2.img" "option: -sparc-label 'E2E SPARC LABEL'"
build_image repeat "$WORK/repeat.iso" -quiet -sparc-boot "$WORK/small.img,..." "$WORK/sun"
rebuild repeat "$WORK/repeat.iso" -quiet
report_has repeat "option: -sparc-boot sparc-boot-1.img,..."
build_image x86 "$WORK/x86.iso" -quiet -sunx86-boot "$WORK/small.img,,,$WORK/big.img" "$WORK/sun"
rebuild x86 "$WORK/x86.iso" -quiet
report_has x86 "option: -sunx86-boot sunx86-boot-0.img,,,sunx86-boot-3.img"
build_image generic "$WORK/generic.iso" -quiet -G "$WORK/area.bin" "$WORK/sun"
rebuild generic "$WORK/generic.iso" -quiet
report_has generic "option: -G system-area.bin"
build_image generic_label "$WORK/generic_label.iso" -quiet -G "$WORK/area.bin" -sparc-boot "$WORK/small.img" "$WORK/sun"
rebuild generic_label "$WORK/generic_label.iso" -quiet
report_has generic_label "option: -G system-area.bin" "option: -sparc-boot sparc-boot-1.img"

begin_case "an ISO9660/HFS hybrid with a PReP boot partition"
build_image prep "$WORK/prep.iso" -quiet -R -hfs -part -prep-boot readme.txt "$WORK/sun"
rebuild prep "$WORK/prep.iso" -quiet -R
report_has prep "option: -hfs" "option: -part" "option: -prep-boot readme.txt" \
    "firmware: BIOS from stick: no: block 0 holds an Apple partition map, no master boot record"

# --- an appended partition ---------------------------------------------------

begin_case "a partition after the volume: -append_partition and its file"
# The EFI image after the volume, listed as MBR partition 2.
cp "$WORK/efipart.iso" "$WORK/appended.iso"
end_blocks=$(($(stat -c %s "$WORK/appended.iso") / 512))
cat "$WORK/tree/efiboot.img" >>"$WORK/appended.iso"
count=$(($(stat -c %s "$WORK/tree/efiboot.img") / 512))
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{ printf '\x00\x00\x00\x00\xef\x00\x00\x00'; le32 "$end_blocks"; le32 "$count"; } \
    | dd of="$WORK/appended.iso" bs=1 seek=$((446 + 16)) conv=notrunc status=none
report appended "$WORK/appended.iso"
assert_eq "appended: status" 0 "$REPORT_STATUS"
report_has appended "option: -efi-boot-partition" "option: -append_partition 2 0xef appended-partition-2.img" \
    "file: appended-partition-2.img: MBR partition 2 after the ISO9660 volume, $((count * 512)) bytes from byte $((end_blocks * 512))"
assert_same_bytes "appended: the partition's file" "$WORK/tree/efiboot.img" "$WORK/appended.dir/appended-partition-2.img"
# An El Torito entry that starts at an appended partition names it so.
cp "$WORK/appended.iso" "$WORK/appended_e.iso"
catalog=$(read_le32 "$WORK/appended_e.iso" $((17 * SECTOR + 71)))
le32 $((end_blocks / 4)) | dd of="$WORK/appended_e.iso" bs=1 seek=$((catalog * SECTOR + 3 * 32 + 8)) conv=notrunc status=none
report appended_e "$WORK/appended_e.iso"
report_has appended_e "option: -e --interval:appended_partition_2:all::" \
    "firmware: UEFI from disc: yes, El Torito entry 2 (efi) holds a FAT file system with EFI/BOOT/BOOTX64.EFI"
# A second report in the same place writes new files beside the old ones.
(cd "$WORK/appended.dir" && "$DP" -report-boot "$WORK/appended.iso") >"$WORK/appended2.report" 2>&1
assert_contains "appended: a free name the second time" "$WORK/appended2.report" "option: -append_partition 2 0xef appended-partition-2-2.img"
assert_same_bytes "appended: the first file kept" "$WORK/tree/efiboot.img" "$WORK/appended.dir/appended-partition-2.img"
# -report-boot-dir names the directory.
mkdir -p "$WORK/my files"
run_dp reportdir -report-boot "$WORK/appended.iso" -report-boot-dir "$WORK/my files"
assert_status "reportdir: status" 0
assert_contains "reportdir: the file named in the directory, quoted" "$DP_OUT" \
    "option: -append_partition 2 0xef '$WORK/my files/appended-partition-2.img'"
assert_exists "reportdir: the file" "$WORK/my files/appended-partition-2.img"

begin_case "-append_partition layouts: rebuilt from their reports"
# The ESP stored once, after the volume, named by the EFI entry: MBR
# partition 2 beside ISOLINUX's code, then the same listed in a GPT.
cp "$WORK/tree/efiboot.img" "$WORK/esp.img"
appended=(-eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot
    -append_partition 2 0xef "$WORK/esp.img")
build_image appmbr "$WORK/appmbr.iso" -quiet -R -J "${bios[@]}" -isohybrid-mbr "$ISOHDPFX" \
    "${appended[@]}" "$WORK/tree"
rebuild appmbr "$WORK/appmbr.iso" -quiet -R -J
report_has appmbr "option: -e --interval:appended_partition_2:all::" \
    "option: -append_partition 2 0xef appended-partition-2.img"
assert_contains "appmbr: UEFI from the stick" "$WORK/appmbr.report" "firmware: UEFI from stick: yes"
mbr_only "$REBUILT" "$WORK/appmbr-masked.iso"
boot_ovmf appmbr_uefi_stick disk "$WORK/appmbr-masked.iso"
build_image appgpt "$WORK/appgpt.iso" -quiet -R "${bios[@]}" -isohybrid-mbr "$ISOHDPFX" \
    "${appended[@]}" -appended_part_as_gpt "$WORK/tree"
rebuild appgpt "$WORK/appgpt.iso" -quiet -R
report_has appgpt "option: -e --interval:appended_partition_2:all::" "option: -appended_part_as_gpt"

# --- -partition_offset (test_partition_offset.sh) ----------------------------

begin_case "-partition_offset: rebuilt with the offset, partition 1 a volume of its own"
own_volume="note: partition 1 (from block 64) is an ISO9660 volume of its own, with its volume descriptors at its sector 16 and a copy of the directories: a stick's first partition (/dev/sdX1) mounts as ISO9660"
build_image po "$WORK/po.iso" -quiet -R -J -partition_offset 16 "$WORK/tree"
rebuild po "$WORK/po.iso" -quiet -R -J
report_has po "option: -partition_offset 16" "$own_volume"
assert_not_contains "po: no -G" "$WORK/po.report" "option: -G"
build_image pombr "$WORK/pombr.iso" -quiet -R "${bios[@]}" -isohybrid-mbr "$ISOHDPFX" -partition_offset 16 "$WORK/tree"
rebuild pombr "$WORK/pombr.iso" -quiet -R
report_has pombr "option: -partition_offset 16" "option: -isohybrid-mbr mbr-code.bin" "$own_volume" \
    "firmware: BIOS from stick: yes, MBR code of ISOLINUX pointing at /isolinux/isolinux.bin"
# The live-media layout: ISOLINUX's MBR, a GPT and an appended ESP that the
# EFI entry names.
build_image polive "$WORK/polive.iso" -quiet -R -J -partition_offset 16 "${bios[@]}" \
    -isohybrid-mbr "$ISOHDPFX" --mbr-force-bootable \
    -append_partition 2 C12A7328-F81F-11D2-BA4B-00A0C93EC93B "$WORK/esp.img" -appended_part_as_gpt \
    -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot -isohybrid-gpt-basdat "$WORK/tree"
rebuild polive "$WORK/polive.iso" -quiet -R -J
report_has polive "option: -partition_offset 16" "option: -isohybrid-mbr mbr-code.bin" \
    "option: -isohybrid-gpt-basdat" "option: --mbr-force-bootable" \
    "option: -e --interval:appended_partition_2:all::" "option: -appended_part_as_gpt" "$own_volume" \
    "firmware: UEFI from stick: yes, GPT partition 2 (EFI System) holds a FAT file system with EFI/BOOT/BOOTX64.EFI"
boot_seabios_disk polive_bios_stick "$REBUILT" "$ISOLINUX_MARKER"
mbr_only "$REBUILT" "$WORK/polive-masked.iso"
boot_ovmf polive_uefi_stick disk "$WORK/polive-masked.iso"
# Partition 1 of the rebuild, where sfdisk finds it, read alone as a stick's
# /dev/sdX1.
part=$(sfdisk --dump "$REBUILT" 2>/dev/null | grep -F "$REBUILT""1 :" | tr -d ' ')
start=$(sed -n 's/^.*start=\([0-9]*\),.*$/\1/p' <<<"$part")
size=$(sed -n 's/^.*size=\([0-9]*\),.*$/\1/p' <<<"$part")
assert_eq "polive: sfdisk lists partition 1 of the rebuild from block 64" 64 "$start"
dd if="$REBUILT" of="$WORK/polive.part" bs=512 skip="$start" count="$size" status=none
kread_start polive-part "$WORK/polive.part" --fs iso9660 --dev disk --ignore dsize
kread_wait
# (The catalog, the same bytes, is recorded read-only.)
expected_manifest "$WORK/polive.tree" dsize | sed '/ isolinux\/boot.cat$/d' >"$WORK/polive.want"
assert_kread "polive: the kernel mounts partition 1 of the rebuild as the tree" polive-part "$WORK/polive.want" \
    '/ isolinux\/boot.cat$/d'
grep -q "^f 0444 .* isolinux/boot.cat$" "$WORK/polive-part.kread.body" && pass_check \
    || fail "polive: the kernel does not read the catalog in partition 1"

# --- damaged images ----------------------------------------------------------

begin_case "damaged images: what is damaged, never a crash"
# tag | what the report says | how the copy of hyb.iso is damaged
damage() {
    local tag=$1
    shift
    cp "$WORK/hyb.iso" "$WORK/$tag.iso"
    "$@" "$WORK/$tag.iso"
    report "$tag" "$WORK/$tag.iso"
    assert_eq "$tag: status 1 (damage)" 1 "$REPORT_STATUS"
    assert_not_contains "$tag: no sanitizer or crash" "$WORK/$tag.report.err" "runtime error"
}
truncate_to() { truncate -s "$1" "$2"; }
catalog_far() { printf '\xff\xff\xff\x0f' | dd of="$1" bs=1 seek=$((17 * SECTOR + 71)) conv=notrunc status=none; }
partition_far() { printf '\xff\xff\xff\x7f' | dd of="$1" bs=1 seek=$((446 + 16 + 12)) conv=notrunc status=none; }
gpt_far() { printf '\xff\xff\xff\xff\xff\x00\x00\x00' | dd of="$1" bs=1 seek=$((512 + 72)) conv=notrunc status=none; }
damage truncated truncate_to 30000
assert_contains "truncated: said so" "$WORK/truncated.report" "damage: the image of 30000 bytes ends before its primary volume descriptor"
damage cut truncate_to $(((30 * SECTOR)))
assert_contains "cut: the catalog or tree outside" "$WORK/cut.report" "lies outside the image"
damage catalog catalog_far
assert_contains "catalog: outside" "$WORK/catalog.report" "damage: the boot catalog at sector 268435455 lies outside the image"
assert_contains "catalog: no BIOS boot from disc" "$WORK/catalog.report" "firmware: BIOS from disc: no: the El Torito boot catalog cannot be read"
damage partition partition_far
assert_contains "partition: beyond the end" "$WORK/partition.report" "damage: MBR partition 2 (blocks"
damage gpt gpt_far
assert_contains "gpt: its array outside" "$WORK/gpt.report" "damage: the GPT's partition array lies outside the image"
head -c 1048576 /dev/urandom >"$WORK/noise.iso"
report noise "$WORK/noise.iso"
assert_eq "noise: status 1" 1 "$REPORT_STATUS"
assert_contains "noise: no descriptor" "$WORK/noise.report" "damage: sector 16 holds no volume descriptor before a terminator"
# Unreadable images stop the run with a message.
: >"$WORK/empty.iso"
while IFS='|' read -r tag status path message; do
    [[ -z $tag ]] && continue
    run_dp "$tag" -report-boot "$path"
    assert_status "$tag: status" "$status"
    assert_contains "$tag: message" "$DP_ERR" "$message"
done <<EOF
missing|2|$WORK/missing.iso|Cannot open '$WORK/missing.iso'.
directory|255|$WORK|'$WORK' is not an image file.
empty|255|$WORK/empty.iso|'$WORK/empty.iso' is empty: no image to report on.
EOF

e2e_finish
