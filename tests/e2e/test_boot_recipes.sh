#!/usr/bin/env bash
# The manual page's boot recipes, run as the page writes them and booted
# until a real Linux kernel from the image's tree mounts the medium: a live
# tree (a Debian kernel and an initramfs whose init mounts the medium as
# ISO9660 and prints the content of live/marker, see kernel_boot_lib.sh),
# the page's GRUB EFI image, then each recipe: ISOLINUX and GRUB with a GPT,
# ISOLINUX with an appended EFI system partition, and GRUB alone. Each image
# boots five ways: SeaBIOS and OVMF from a CD, SeaBIOS and OVMF from the
# same file as a raw disk (a USB stick), and OVMF from a copy of the disk
# whose boot record no longer names El Torito, so that only the partition
# table leads the firmware to the EFI system partition. sfdisk, sgdisk (for
# a GPT), partx and blkid read the tables.
# The page comes from the environment CTest sets; run by hand, it is the
# one beside the program.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"
# shellcheck source=kernel_boot_lib.sh
source "$(dirname "$0")/kernel_boot_lib.sh"
# shellcheck source=manpage_lib.sh
source "$(dirname "$0")/manpage_lib.sh"

PAGE=${DISCPRESS_MANPAGE:-$(dirname "$DP")/discpress.1}
[[ -f $PAGE ]] || { fail "no page at $PAGE"; e2e_finish; }
GRUB_PC=/usr/lib/grub/i386-pc
GRUB_EFI=/usr/lib/grub/x86_64-efi
need_isolinux
[[ -f $OVMF_CODE && -f $OVMF_VARS ]] || skip_test "OVMF (package ovmf) is not installed"
[[ -f $GRUB_PC/boot_hybrid.img && -f $GRUB_PC/cdboot.img ]] || skip_test "grub-pc-bin is not installed"
[[ -f $GRUB_EFI/kernel.img ]] || skip_test "grub-efi-amd64-bin is not installed"
[[ -f /usr/lib/ISOLINUX/isohdpfx.bin ]] || skip_test "isolinux's isohdpfx.bin is not installed"
for tool in grub-mkimage mkfs.fat mmd mcopy mdir sfdisk sgdisk partx blkid; do
    have "$tool" || skip_test "$tool is not installed"
done
need_live_kernel

mkdir -p "$WORK/bin"
ln -s "$DP" "$WORK/bin/discpress"
export SOURCE_DATE_EPOCH=1700000000

# recipe_dir NAME: a directory with the live tree "live" the page describes
# (kernel, initramfs, marker, ISOLINUX and its configuration, GRUB's
# configuration, both printing on the serial port too) and the page's
# efi.img.
recipe_dir() {
    local d=$WORK/$1
    mkdir -p "$d/live/isolinux" "$d/live/boot/grub"
    live_tree "$d/live" || return 1
    cp "$ISOLINUX_BIN" "$ISOLINUX_MODULES/ldlinux.c32" "$d/live/isolinux/"
    printf '%s\n' "SERIAL 0 115200" "PROMPT 0" "DEFAULT live" "LABEL live" "  KERNEL /live/vmlinuz" \
        "  APPEND initrd=/live/initrd.gz $LIVE_CMDLINE" >"$d/live/isolinux/isolinux.cfg"
    printf '%s\n' "serial --unit=0 --speed=115200" "terminal_output serial console" \
        "echo DP-GRUB-CONFIG" "linux /live/vmlinuz $LIVE_CMDLINE" "initrd /live/initrd.gz" "boot" \
        >"$d/live/boot/grub/grub.cfg"
    cp "$WORK/efi.img" "$d/efi.img"
}

# check_tables TAG IMAGE GPT: the readers of partition tables find nothing
# wrong; GPT yes adds sgdisk's check and a GPT for blkid.
check_tables() {
    local tag=$1 image=$2 gpt=$3
    sfdisk -V "$image" >"$WORK/$tag.sfdisk" 2>&1
    assert_eq "$tag: sfdisk -V status" 0 $?
    assert_contains "$tag: sfdisk -V" "$WORK/$tag.sfdisk" "No errors detected."
    partx --show "$image" >"$WORK/$tag.partx" 2>&1
    assert_eq "$tag: partx --show status ($(head -c 300 "$WORK/$tag.partx"))" 0 $?
    # The EFI system partition partx lists is the GRUB EFI image.
    local start sectors
    read -r start sectors < <(partx --show --noheadings -o START,SECTORS,TYPE "$image" 2>/dev/null |
        awk '$3 == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" || $3 == "0xef" { print $1, $2; exit }')
    if [[ -n $start ]] && ((sectors * 512 >= $(stat -c %s "$WORK/efi.img"))); then
        extract_bytes "$image" $((start * 512)) "$(stat -c %s "$WORK/efi.img")" "$WORK/$tag.esp"
        assert_same_bytes "$tag: partx's EFI system partition holds efi.img" "$WORK/efi.img" "$WORK/$tag.esp"
    else
        fail "$tag: partx lists no EFI system partition as large as efi.img: $(cat "$WORK/$tag.partx")"
    fi
    blkid -p -o export "$image" >"$WORK/$tag.blkid" 2>&1
    assert_contains "$tag: blkid finds ISO9660" "$WORK/$tag.blkid" "TYPE=iso9660"
    assert_contains "$tag: blkid finds the volume id" "$WORK/$tag.blkid" "LABEL=LIVE"
    if [[ $gpt == yes ]]; then
        sgdisk -v "$image" >"$WORK/$tag.sgdisk" 2>&1
        assert_eq "$tag: sgdisk -v status" 0 $?
        assert_contains "$tag: sgdisk -v" "$WORK/$tag.sgdisk" "No problems found."
        assert_not_contains "$tag: sgdisk warns of nothing" "$WORK/$tag.sgdisk" "Warning"
        assert_contains "$tag: blkid finds a GPT" "$WORK/$tag.blkid" "PTTYPE=gpt"
    else
        assert_contains "$tag: blkid finds an MBR table" "$WORK/$tag.blkid" "PTTYPE=dos"
    fi
}

# boot_five TAG IMAGE: the five boots, in parallel, each to the kernel's
# line that it mounted the medium.
boot_five() {
    local tag=$1 image=$2 way
    mbr_only "$image" "$WORK/$tag.masked.img"
    live_boot_start "$tag.bios-cd" bios cd "$image"
    live_boot_start "$tag.uefi-cd" uefi cd "$image"
    live_boot_start "$tag.bios-stick" bios disk "$image"
    live_boot_start "$tag.uefi-stick" uefi disk "$image"
    live_boot_start "$tag.uefi-stick-no-eltorito" uefi disk "$WORK/$tag.masked.img"
    live_boot_wait
    assert_live_boot "$tag.bios-cd" "BIOS from the CD"
    assert_live_boot "$tag.uefi-cd" "UEFI from the CD"
    assert_live_boot "$tag.bios-stick" "BIOS from the stick"
    assert_live_boot "$tag.uefi-stick" "UEFI from the stick"
    assert_live_boot "$tag.uefi-stick-no-eltorito" "UEFI from the stick by its partition table alone"
    for way in bios-cd uefi-cd; do
        assert_eq "$tag.$way: the kernel mounted the CD" /dev/sr0 "$(live_medium "$tag.$way")"
    done
    for way in bios-stick uefi-stick uefi-stick-no-eltorito; do
        [[ $(live_medium "$tag.$way") == /dev/vda* ]] && pass_check ||
            fail "$tag.$way: the kernel mounted '$(live_medium "$tag.$way")', not the stick"
    done
}

# --- the recipes ----------------------------------------------------------

# The GRUB EFI image: a FAT file system with GRUB as EFI/BOOT/BOOTX64.EFI.
recipe_grub_efi() {
    mkdir -p "$WORK/grub-efi"
    run_page_block grub-efi "$WORK/grub-efi" "$1" || return 1
    mdir -i "$WORK/grub-efi/efi.img" ::/EFI/BOOT >"$WORK/grub-efi.mdir" 2>&1
    assert_contains "grub-efi: the FAT image holds BOOTX64.EFI" "$WORK/grub-efi.mdir" "BOOTX64  EFI"
    cp "$WORK/grub-efi/efi.img" "$WORK/efi.img"
}

# The image is the tree's and the stick's; BIOS and UEFI boot it every way.
check_recipe() {
    local tag=$1 gpt=$2 d=$WORK/$1
    assert_same_bytes "$tag: the stick holds the image" "$d/live.iso" "$d/sdX.img"
    check_tables "$tag" "$d/live.iso" "$gpt"
    boot_five "$tag" "$d/live.iso"
}

recipe_isolinux_grub() {
    recipe_dir isolinux-grub || { fail "isolinux-grub: making the tree failed"; return; }
    run_page_block isolinux-grub "$WORK/isolinux-grub" "$1" || return
    check_recipe isolinux-grub yes
}

recipe_appended_esp() {
    recipe_dir appended-esp || { fail "appended-esp: making the tree failed"; return; }
    run_page_block appended-esp "$WORK/appended-esp" "$1" || return
    check_recipe appended-esp no
    # The EFI system partition is stored once, as partition 2: no file of
    # the tree holds it.
    local image=$WORK/appended-esp/live.iso start size
    start=$(read_le32 "$image" $((446 + 16 + 8)))
    size=$(stat -c %s "$WORK/efi.img")
    extract_bytes "$image" $((start * 512)) "$size" "$WORK/appended-esp.part2"
    assert_same_bytes "appended-esp: partition 2 holds efi.img" "$WORK/efi.img" "$WORK/appended-esp.part2"
    (($(stat -c %s "$image") < 2 * size + $(du -sb "$WORK/appended-esp/live" | cut -f1))) && pass_check ||
        fail "appended-esp: the image of $(stat -c %s "$image") bytes holds the EFI image twice"
}

recipe_grub_only() {
    recipe_dir grub-only || { fail "grub-only: making the tree failed"; return; }
    run_page_block grub-only "$WORK/grub-only" "$1" || return
    check_recipe grub-only yes
}

# --- every recipe block of the page, each to its case ---------------------

manpage_examples "$PAGE" >"$WORK/examples.txt"
declare -A blocks=()
script=""
while IFS= read -r line; do
    if [[ $line != $'\036' ]]; then
        script+=$line$'\n'
        continue
    fi
    name=$(recipe_of "$(example_key "$script")")
    [[ -n $name ]] && blocks[$name]=$script
    script=""
done <"$WORK/examples.txt"

for name in grub-efi isolinux-grub appended-esp grub-only; do
    begin_case "recipe $name"
    if [[ -z ${blocks[$name]:-} ]]; then
        fail "the page has no block of the recipe $name"
        continue
    fi
    if [[ $name != grub-efi && ! -f $WORK/efi.img ]]; then
        fail "no GRUB EFI image for the recipe $name"
        continue
    fi
    "recipe_${name//-/_}" "${blocks[$name]}"
done

e2e_finish
