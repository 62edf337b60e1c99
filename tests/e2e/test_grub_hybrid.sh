#!/usr/bin/env bash
# GRUB's BIOS boot from a disk: --grub2-mbr puts GRUB's boot_hybrid.img in
# the MBR with the block address of GRUB's El Torito image (eltorito.img,
# made with grub-mkimage), --grub2-boot-info patches that image's copy with
# its own; SeaBIOS boots GRUB from the image as a disk and as a disc, and
# GRUB reads its grub.cfg from the ISO9660 tree and prints a marker on the
# serial port. iso-info gives the image's extent, sfdisk reads the table.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

GRUB_DIR=/usr/lib/grub/i386-pc
BOOT_HYBRID=$GRUB_DIR/boot_hybrid.img
GRUB_MARKER="DP-GRUB-MARKER-OK"
need_seabios
[[ -f $BOOT_HYBRID && -f $GRUB_DIR/cdboot.img ]] || skip_test "grub-pc-bin is not installed"
for tool in grub-mkimage sfdisk iso-info mkfs.fat python3; do
    have "$tool" || skip_test "$tool is not installed"
done

# extent_of ISO NAME: the LSN iso-info lists for the file NAME.
extent_of() {
    iso-info -l "$1" 2>/dev/null | awk -v n="$2" '$NF == n { sub(/\]/, "", $0); for (i = 1; i <= NF; i++) if ($i == "[LSN") { print $(i + 1) + 0; exit } }'
}

# le64_hex N: N as 64-bit little-endian hex.
le64_hex() {
    local n=$1 i out=
    for ((i = 0; i < 8; i++)); do
        out+=$(printf '%02x' $((n >> (8 * i) & 255)))
    done
    printf '%s' "$out"
}

# boot_grub TAG DEVICE IMAGE: SeaBIOS boots GRUB from IMAGE as a disk or a CD.
boot_grub() {
    run_seabios "$1" "$2" "$3" 200 "$GRUB_MARKER"
    assert_contains "$1: GRUB's marker" "$WORK/$1.serial" "$GRUB_MARKER"
}

# --- the tree: GRUB's El Torito image and a grub.cfg that prints a marker ----

mkdir -p "$WORK/tree/boot/grub" "$WORK/tree/docs"
grub-mkimage -O i386-pc-eltorito -p /boot/grub -o "$WORK/tree/boot/grub/eltorito.img" \
    biosdisk iso9660 normal configfile echo serial terminal 2>"$WORK/mkimage.err" \
    || { fail "grub-mkimage failed: $(cat "$WORK/mkimage.err")"; e2e_finish; }
printf '%s\n' "serial --unit=0 --speed=115200" "terminal_output serial console" "echo $GRUB_MARKER" \
    >"$WORK/tree/boot/grub/grub.cfg"
random_file "$WORK/tree/docs/data.bin" 30000
cp "$WORK/tree/boot/grub/eltorito.img" "$WORK/eltorito.orig"
bios=(-b boot/grub/eltorito.img -c boot/grub/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table)
grub=(--grub2-mbr "$BOOT_HYBRID" --grub2-boot-info)
export SOURCE_DATE_EPOCH=1700000000

begin_case "--grub2-mbr and --grub2-boot-info: GRUB boots from the stick and from the disc"
iso=$WORK/grub.iso
build_image grub "$iso" -quiet -R -J "${bios[@]}" "${grub[@]}" "$WORK/tree"
lba=$(extent_of "$iso" eltorito.img)
[[ -n $lba ]] && pass_check || fail "iso-info does not list eltorito.img"
blocks=$(($(stat -c %s "$iso") / 512))
assert_eq "code: the first 432 bytes of boot_hybrid.img" "$(read_hex "$BOOT_HYBRID" 0 432)" "$(read_hex "$iso" 0 432)"
assert_eq "byte 432: 4 x the image's extent + 4" "$(le64_hex $((lba * 4 + 4)))" "$(read_hex "$iso" 432 8)"
[[ $(read_hex "$iso" 440 4) != 00000000 ]] && pass_check || fail "no disk signature"
assert_eq "partition 1: active, type 0x17 over the image" "$(entry_hex 80 17 0 "$blocks")" "$(read_hex "$iso" 446 16)"
is_zero "$iso" 462 48 && pass_check || fail "entries 2-4 are not empty"
assert_eq "signature" "55aa" "$(read_hex "$iso" 510 2)"
copy=$((lba * SECTOR))
assert_eq "the copy's byte 2548: 4 x its extent + 5" "$(le64_hex $((lba * 4 + 5)))" "$(read_hex "$iso" $((copy + 2548)) 8)"
cmp -s "$WORK/eltorito.orig" "$WORK/tree/boot/grub/eltorito.img" && pass_check || fail "the source image was written to"
# Beside the two patches the copy is the source; the boot information table
# (bytes 8-63) sums the copy with GRUB's patch in it.
python3 - "$iso" "$copy" "$WORK/eltorito.orig" "$lba" >"$WORK/grub.table" <<'EOF'
import struct, sys
iso, at, orig, lba = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
src = open(orig, "rb").read()
with open(iso, "rb") as f:
    f.seek(at)
    copy = f.read(len(src))
faults = []
if copy[:8] != src[:8] or copy[64:2548] != src[64:2548] or copy[2556:] != src[2556:]:
    faults.append("the copy differs from the source outside the two patches")
pvd, extent, length, checksum = struct.unpack_from("<4I", copy, 8)
padded = copy[64:] + bytes(-len(copy) % 2048)
total = sum(struct.unpack_from("<%dI" % (len(padded) // 4), padded)) & 0xFFFFFFFF
if (pvd, extent, length) != (16, lba, len(src)):
    faults.append("table %d %d %d" % (pvd, extent, length))
if checksum != total:
    faults.append("checksum %08x, the copy sums to %08x" % (checksum, total))
print("\n".join(faults) or "ok")
EOF
assert_eq "the boot information table counts GRUB's patch" "ok" "$(cat "$WORK/grub.table")"
sfdisk -V "$iso" >"$WORK/grub.sfdisk" 2>&1
assert_contains "sfdisk -V" "$WORK/grub.sfdisk" "No errors detected."
boot_grub grub_bios_stick disk "$iso"
boot_grub grub_bios_cd cd "$iso"

begin_case "without --grub2-boot-info GRUB's code on the stick does not find the rest"
build_image noinfo "$WORK/noinfo.iso" -quiet -R "${bios[@]}" --grub2-mbr "$BOOT_HYBRID" "$WORK/tree"
lba=$(extent_of "$WORK/noinfo.iso" eltorito.img)
assert_eq "noinfo: the copy's byte 2548 as the source's" "$(read_hex "$WORK/eltorito.orig" 2548 8)" \
    "$(read_hex "$WORK/noinfo.iso" $((lba * SECTOR + 2548)) 8)"
seabios_disk_fails noinfo_stick "$WORK/noinfo.iso" "$GRUB_MARKER"
boot_grub noinfo_cd cd "$WORK/noinfo.iso"
# --grub2-boot-info alone patches the copy and writes no MBR.
build_image infoonly "$WORK/infoonly.iso" -quiet -R "${bios[@]}" --grub2-boot-info "$WORK/tree"
lba=$(extent_of "$WORK/infoonly.iso" eltorito.img)
assert_eq "infoonly: the copy's byte 2548" "$(le64_hex $((lba * 4 + 5)))" "$(read_hex "$WORK/infoonly.iso" $((lba * SECTOR + 2548)) 8)"
is_zero "$WORK/infoonly.iso" 0 512 && pass_check || fail "infoonly: block 0 is not zero"

begin_case "--grub2-mbr with an EFI image and a GPT: the tables of -isohybrid-mbr"
mkfs.fat -C -n DPEFI "$WORK/tree/efiboot.img" 1024 >/dev/null || fail "mkfs.fat failed"
efi=(-eltorito-alt-boot -e efiboot.img -no-emul-boot)
build_image efi "$WORK/efi.iso" -quiet -R "${bios[@]}" "${efi[@]}" "${grub[@]}" "$WORK/tree"
efi_lba=$(extent_of "$WORK/efi.iso" efiboot.img)
assert_eq "efi: partition 1 up to the EFI image" "$(entry_hex 80 17 0 $((efi_lba * 4)))" "$(read_hex "$WORK/efi.iso" 446 16)"
assert_eq "efi: partition 2 over the EFI image" "$(entry_hex 00 ef $((efi_lba * 4)) 2048)" "$(read_hex "$WORK/efi.iso" 462 16)"
sfdisk -V "$WORK/efi.iso" >"$WORK/efi.sfdisk" 2>&1
assert_contains "efi: sfdisk -V" "$WORK/efi.sfdisk" "No errors detected."
boot_grub efi_bios_stick disk "$WORK/efi.iso"
build_image type83 "$WORK/type83.iso" -quiet -R "${bios[@]}" "${grub[@]}" -iso_mbr_part_type 0x83 "$WORK/tree"
assert_eq "-iso_mbr_part_type beside --grub2-mbr" "8000000083" "$(read_hex "$WORK/type83.iso" 446 5)"
build_image gpt "$WORK/gpt.iso" -quiet -R "${bios[@]}" "${efi[@]}" "${grub[@]}" -isohybrid-gpt-basdat "$WORK/tree"
lba=$(extent_of "$WORK/gpt.iso" eltorito.img)
efi_lba=$(extent_of "$WORK/gpt.iso" efiboot.img)
assert_eq "gpt: byte 432" "$(le64_hex $((lba * 4 + 4)))" "$(read_hex "$WORK/gpt.iso" 432 8)"
assert_eq "gpt: hybrid partition 1 from block 64" "$(entry_hex 00 17 64 $((efi_lba * 4 - 64)))" "$(read_hex "$WORK/gpt.iso" 446 16)"
assert_eq "gpt: hybrid partition 3 protective" "$(entry_hex 00 ee 1 63)" "$(read_hex "$WORK/gpt.iso" 478 16)"
if have sgdisk; then
    sgdisk -v "$WORK/gpt.iso" >"$WORK/gpt.sgdisk" 2>&1
    assert_contains "gpt: sgdisk -v" "$WORK/gpt.sgdisk" "No problems found."
fi
boot_grub gpt_bios_stick disk "$WORK/gpt.iso"

# --- refusals ---------------------------------------------------------------

begin_case "refusals"
mkdir -p "$WORK/bad"
cp "$WORK/tree/boot/grub/eltorito.img" "$WORK/tree/efiboot.img" "$WORK/bad/"
head -c 2052 "$WORK/eltorito.orig" >"$WORK/bad/short.img"
printf 'x' >"$WORK/bad/sparc.img"
head -c 100 "$BOOT_HYBRID" >"$WORK/short.bin"
g=(--grub2-mbr "$BOOT_HYBRID")
# tag | status | message | arguments (the tree is added)
while IFS='|' read -r tag status message args; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$args"
    run_dp "$tag" -o "$WORK/$tag.iso" "${argv[@]}" "$WORK/bad"
    assert_status "$tag: status" "$status"
    assert_contains "$tag: message" "$DP_ERR" "$message"
done <<EOF
isolinux|255|Can't have --grub2-mbr with -isohybrid-mbr: both are MBR code|-b eltorito.img -no-emul-boot ${g[*]} -isohybrid-mbr $BOOT_HYBRID
generic|255|Can't have --grub2-mbr with -generic-boot|-b eltorito.img -no-emul-boot ${g[*]} -G $WORK/bad/sparc.img
sun|255|Can't have --grub2-mbr with a Sun disk label|-b eltorito.img -no-emul-boot ${g[*]} -sparc-boot $WORK/bad/sparc.img
hfs|255|Can't have --grub2-mbr with -hfs, -part or -prep-boot|-b eltorito.img -no-emul-boot ${g[*]} -hfs
nox86|255|--grub2-mbr needs an El Torito boot image of platform x86 for its code to start|-e efiboot.img ${g[*]}
infonob|255|--grub2-boot-info needs an El Torito boot image of platform x86 to patch|--grub2-boot-info
infoefi|255|--grub2-boot-info needs an El Torito boot image of platform x86 to patch|-e efiboot.img --grub2-boot-info
shortcode|255|--grub2-mbr file '$WORK/short.bin' holds fewer than 432 bytes of boot code.|-b eltorito.img -no-emul-boot --grub2-mbr $WORK/short.bin
shortimage|255|Boot image file '$WORK/bad/short.img' is too small for --grub2-boot-info (2556 bytes at least).|-b short.img -no-emul-boot --grub2-boot-info
abbrev|1|-grub2-mbr cannot be abbreviated; write its whole name.|-b eltorito.img -no-emul-boot --grub2-m $BOOT_HYBRID
stream|255|Cannot use boot options with -stream-media-size|-stream-media-size 1000 --grub2-boot-info -b eltorito.img
EOF

e2e_finish
