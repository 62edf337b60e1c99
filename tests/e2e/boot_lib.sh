# Helpers of the tests that boot images in QEMU: SeaBIOS from a CD, OVMF
# (UEFI) from a CD or a disk, the EFI program that shows a marker and the
# FAT images that hold it. A test sources this file after lib.sh and
# e2e_init, and calls the need_* functions for what it boots.
# shellcheck shell=bash

OVMF_CODE=/usr/share/OVMF/OVMF_CODE.fd
OVMF_VARS=/usr/share/OVMF/OVMF_VARS.fd
GNU_EFI_LIB=/usr/lib
EFI_MARKER="DP-UEFI-MARKER-OK"
ISOLINUX_BIN=/usr/lib/ISOLINUX/isolinux.bin
ISOLINUX_MODULES=/usr/lib/syslinux/modules/bios

# need_seabios: sets QEMU_BIOS to a QEMU of the PC with SeaBIOS, or skips.
need_seabios() {
    QEMU_BIOS=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
    [[ -n $QEMU_BIOS ]] || skip_test "qemu-system-i386 is not installed"
}

# run_seabios TAG DEVICE IMAGE TENTHS MARKER: boots IMAGE as a CD (DEVICE
# cd) or a hard disk (DEVICE disk, written to a snapshot only) until MARKER
# appears on the serial port, QEMU ends, or TENTHS tenths of a second pass.
# The guest may also leave QEMU at once through its isa-debug-exit port.
run_seabios() {
    local tag=$1 device=$2 image=$3 tenths=$4 marker=$5 serial=$WORK/$1.serial
    local -a media
    case $device in
        cd) media=(-boot d -cdrom "$image") ;;
        disk) media=(-boot c -drive "if=ide,format=raw,snapshot=on,file=$image") ;;
    esac
    : >"$serial"
    timeout 25 "$QEMU_BIOS" -accel tcg -display none -no-reboot -net none -m 64 \
        -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        -serial "file:$serial" "${media[@]}" >"$WORK/$tag.qemu" 2>&1 &
    wait_for_serial $! "$serial" "$tenths" "$marker"
}

# boot_seabios TAG IMAGE MARKER: boots IMAGE from CD and checks that MARKER
# appears on the serial port within 20 seconds.
boot_seabios() {
    run_seabios "$1" cd "$2" 200 "$3"
    assert_contains "$1: serial output" "$WORK/$1.serial" "$3"
}

# seabios_disk_fails TAG IMAGE MARKER: SeaBIOS, handed IMAGE as a hard
# disk, runs for 10 seconds, until it is stopped, without MARKER appearing.
seabios_disk_fails() {
    run_seabios "$1" disk "$2" 100 "$3"
    assert_contains "$1: QEMU ran until it was stopped" "$WORK/$1.qemu" "terminating on signal"
    assert_not_contains "$1: nothing booted" "$WORK/$1.serial" "$3"
}

# need_isolinux: skips unless ISOLINUX and its BIOS modules are installed.
need_isolinux() {
    [[ -f $ISOLINUX_BIN && -f $ISOLINUX_MODULES/ldlinux.c32 ]] || skip_test "isolinux is not installed"
}

# isolinux_tree DIR: ISOLINUX in DIR/isolinux/, set to print "Loading
# dp-marker-label" on the serial port once it has read its configuration
# and ldlinux.c32 through the ISO9660 directories.
# shellcheck disable=SC2034 # used by the tests that source this file
ISOLINUX_MARKER="Loading dp-marker-label"
isolinux_tree() {
    mkdir -p "$1/isolinux"
    cp "$ISOLINUX_BIN" "$ISOLINUX_MODULES/ldlinux.c32" "$1/isolinux/"
    printf '%s\n' "SERIAL 0 115200" "PROMPT 0" "DEFAULT dp-marker-label" >"$1/isolinux/isolinux.cfg"
}

# need_ovmf: skips unless QEMU, OVMF, gnu-efi and the FAT tools are there.
need_ovmf() {
    local tool
    for tool in qemu-system-x86_64 gcc ld objcopy mkfs.fat mcopy mmd; do
        have "$tool" || skip_test "$tool is not installed"
    done
    [[ -f $OVMF_CODE && -f $OVMF_VARS ]] || skip_test "OVMF (package ovmf) is not installed"
    [[ -f /usr/include/efi/efi.h && -f $GNU_EFI_LIB/crt0-efi-x86_64.o && -f $GNU_EFI_LIB/elf_x86_64_efi.lds ]] \
        || skip_test "gnu-efi is not installed"
}

# build_efi_program: $WORK/BOOTX64.EFI, built with gnu-efi, prints
# EFI_MARKER through the console, which OVMF mirrors to the serial port,
# and powers the machine off. crt0 hands efi_main its arguments in the
# System V convention; the firmware's services are called through EFIAPI
# (Microsoft) pointers.
build_efi_program() {
    cat >"$WORK/marker.c" <<EOF
#include <efi.h>

EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
    (void)image;
    st->ConOut->OutputString(st->ConOut, L"\r\n$EFI_MARKER\r\n");
    st->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
    return EFI_SUCCESS;
}
EOF
    gcc -I/usr/include/efi -I/usr/include/efi/x86_64 -DGNU_EFI_USE_MS_ABI -ffreestanding \
        -fno-stack-protector -fpic -fshort-wchar -mno-red-zone -O2 -c "$WORK/marker.c" -o "$WORK/marker.o" \
        && ld -nostdlib -znocombreloc -shared -Bsymbolic -T "$GNU_EFI_LIB/elf_x86_64_efi.lds" \
            "$GNU_EFI_LIB/crt0-efi-x86_64.o" "$WORK/marker.o" -o "$WORK/marker.so" -L"$GNU_EFI_LIB" -lgnuefi \
        && objcopy -j .text -j .sdata -j .data -j .dynamic -j .dynsym -j .rel -j .rela -j .reloc \
            --target=efi-app-x86_64 "$WORK/marker.so" "$WORK/BOOTX64.EFI"
}

# make_fat IMAGE KIB [FILLER-KIB]: a FAT image with EFI/BOOT/BOOTX64.EFI (from
# build_efi_program), after a filler file of FILLER-KIB that pushes the
# program to its end.
make_fat() {
    rm -f "$1"
    mkfs.fat -C -n DPEFI "$1" "$2" >/dev/null || return 1
    if [[ -n ${3:-} ]]; then
        head -c $(($3 * 1024)) /dev/zero >"$WORK/filler"
        mcopy -i "$1" "$WORK/filler" ::/FILLER.BIN || return 1
        rm -f "$WORK/filler"
    fi
    mmd -i "$1" ::/EFI ::/EFI/BOOT && mcopy -i "$1" "$WORK/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI
}

# run_ovmf TAG DEVICE IMAGE: boots IMAGE as a CD (DEVICE cd) or a virtio
# disk (DEVICE disk) until the marker or the firmware's shell appears on
# the serial line, QEMU ends, or 60 seconds pass.
run_ovmf() {
    local tag=$1 device=$2 image=$3 serial=$WORK/$1.serial
    local -a media
    case $device in
        cd) media=(-cdrom "$image") ;;
        disk) media=(-drive "if=virtio,format=raw,readonly=on,file=$image") ;;
    esac
    cp "$OVMF_VARS" "$WORK/$tag.vars"
    : >"$serial"
    timeout 60 qemu-system-x86_64 -machine q35 -accel tcg -m 256 -display none -no-reboot -net none \
        -drive "if=pflash,format=raw,unit=0,readonly=on,file=$OVMF_CODE" \
        -drive "if=pflash,format=raw,unit=1,file=$WORK/$tag.vars" \
        "${media[@]}" -boot menu=off -serial "file:$serial" >"$WORK/$tag.qemu" 2>&1 &
    wait_for_serial $! "$serial" 600 "$EFI_MARKER" "Shell>"
}

# boot_ovmf TAG DEVICE IMAGE: the marker appears, not the shell.
boot_ovmf() {
    run_ovmf "$@"
    assert_contains "$1: marker on the serial line" "$WORK/$1.serial" "$EFI_MARKER"
    assert_not_contains "$1: no UEFI shell" "$WORK/$1.serial" "Shell>"
}

# boot_ovmf_fails TAG DEVICE IMAGE: the firmware finds nothing to boot.
boot_ovmf_fails() {
    run_ovmf "$@"
    assert_contains "$1: UEFI shell" "$WORK/$1.serial" "Shell>"
    assert_not_contains "$1: no marker" "$WORK/$1.serial" "$EFI_MARKER"
}

# mbr_only ISO OUT: a copy whose boot record no longer names El Torito.
# OVMF looks for an El Torito catalog on disks too and prefers it to the
# MBR, so only such a copy shows that the MBR partition alone boots.
mbr_only() {
    cp "$1" "$2"
    mask_bytes "$2" $((17 * SECTOR + 7)) 32
}

# entry_hex STATUS TYPE FIRST COUNT: an MBR partition entry as this program
# writes it (no CHS values).
entry_hex() {
    printf '%s000000%s000000%s%s' "$1" "$2" "$(le32_hex "$3")" "$(le32_hex "$4")"
}

# mbr_entry ISO N: the 16 bytes of MBR partition entry N, in hex.
mbr_entry() {
    read_hex "$1" $((446 + 16 * ($2 - 1))) 16
}

# sfdisk_part ISO N FIELD: a field (start, size, type) of partition N as
# sfdisk --dump reads it.
sfdisk_part() {
    sfdisk --dump "$1" 2>/dev/null | grep -F "$1$2 :" | tr -d ' ' | tr ',' '\n' | sed -n "s/^.*$3=//p"
}

# sfdisk_clean TAG ISO: sfdisk -V finds nothing wrong and no overlap.
sfdisk_clean() {
    sfdisk -V "$2" >"$WORK/$1.sfdisk" 2>&1
    assert_eq "$1: sfdisk -V status" 0 $?
    assert_contains "$1: sfdisk -V" "$WORK/$1.sfdisk" "No errors detected."
    assert_not_contains "$1: no overlap" "$WORK/$1.sfdisk" "overlap"
}

# sgdisk_clean TAG ISO: sgdisk -v finds no problem, warning or caution.
sgdisk_clean() {
    sgdisk -v "$2" >"$WORK/$1.sgdisk" 2>&1
    assert_eq "$1: sgdisk -v status" 0 $?
    assert_contains "$1: sgdisk -v" "$WORK/$1.sgdisk" "No problems found."
    assert_not_contains "$1: sgdisk warns of nothing" "$WORK/$1.sgdisk" "Warning"
    assert_not_contains "$1: sgdisk cautions of nothing" "$WORK/$1.sgdisk" "Caution"
}
