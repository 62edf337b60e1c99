#!/usr/bin/env bash
# El Torito: images with no-emulation, floppy and hard-disk boot entries,
# booted in QEMU with SeaBIOS. The boot programs are assembled here from
# tests/e2e/boot/*.asm; they print a marker on COM1 and leave QEMU through
# its isa-debug-exit port. ISOLINUX checks the boot information table and
# finds its files through the ISO9660 directories.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

BOOT_SRC=$(cd "$(dirname "$0")/boot" && pwd)
have nasm || skip_test "nasm is not installed"
# shellcheck source=boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"
need_seabios

# assemble NAME OUT [NASM-ARGS...]
assemble() {
    local name=$1 out=$2
    shift 2
    nasm -f bin -I "$BOOT_SRC/" "$@" -o "$out" "$BOOT_SRC/$name.asm" || fail "nasm $name failed"
}

# catalog_sector ISO: the catalog's sector from the boot record descriptor,
# as dpdump reads it.
catalog_sector() {
    dpdump_text "$1" --boot | sed -n 's/^boot: El Torito record at sector 17, catalog at sector \([0-9]*\)$/\1/p; /^BAD /p'
}

# catalog_entry_hex ISO N: the 12 first bytes of catalog slot N (0 is the
# validation entry).
catalog_entry_hex() {
    read_hex "$1" $(($(catalog_sector "$1") * SECTOR + 32 * $2)) 12
}

# extent_of ISO PATH: the extent of a file as our own walk reads it.
extent_of() {
    iso_walk "$1" | awk -F'|' -v p="$2" '$2 == p { print $3 }'
}

# --- boot record descriptor and catalog ---------------------------------

begin_case "no emulation, whole image loaded"
mkdir -p "$WORK/ne"
assemble noemul "$WORK/ne/boot.bin" -DWHOLE
build_image ne "$WORK/ne.iso" -b boot.bin -no-emul-boot "$WORK/ne"
assert_eq "boot record type and id" "00434430303101" "$(read_hex "$WORK/ne.iso" $((17 * SECTOR)) 7)"
assert_eq "boot system id" "EL TORITO SPECIFICATION" "$(read_text "$WORK/ne.iso" $((17 * SECTOR + 7)) 32)"
assert_eq "catalog is BOOT.CAT" "$(extent_of "$WORK/ne.iso" /BOOT.CAT\;1)" "$(catalog_sector "$WORK/ne.iso")"
image_lba=$(extent_of "$WORK/ne.iso" /BOOT.BIN\;1)
assert_eq "validation entry" "010000000000000000000000" "$(catalog_entry_hex "$WORK/ne.iso" 0)"
assert_eq "validation keys and checksum" "aa5555aa" \
    "$(read_hex "$WORK/ne.iso" $(($(catalog_sector "$WORK/ne.iso") * SECTOR + 28)) 4)"
assert_eq "default entry: 8 sectors at the image" "8800000000000800$(le32_hex "$image_lba")" \
    "$(catalog_entry_hex "$WORK/ne.iso" 1)"
assert_contains "size line" "$DP_ERR" "Size of boot image is 8 sectors -> No emulation"
boot_seabios ne "$WORK/ne.iso" "DP-BOOT-NOEMUL-OK"

begin_case "no emulation, -boot-load-size 4"
mkdir -p "$WORK/ne4"
assemble noemul "$WORK/ne4/boot.bin"
random_file "$WORK/ne4/other.dat" 5000
build_image ne4 "$WORK/ne4.iso" -b boot.bin -no-emul-boot -boot-load-size 4 "$WORK/ne4"
assert_eq "sector count 4" "0400" "$(read_hex "$WORK/ne4.iso" $(($(catalog_sector "$WORK/ne4.iso") * SECTOR + 38)) 2)"
boot_seabios ne4 "$WORK/ne4.iso" "DP-BOOT-NOEMUL-OK"

begin_case "1.44 MB floppy emulation"
mkdir -p "$WORK/fd"
assemble floppy "$WORK/fd/floppy.img"
truncate -s 1474560 "$WORK/fd/floppy.img"
build_image fd "$WORK/fd.iso" -b floppy.img "$WORK/fd"
assert_eq "media type 2, count 1" "88020000000001" "$(catalog_entry_hex "$WORK/fd.iso" 1 | head -c 14)"
assert_contains "emulation line" "$DP_ERR" "Size of boot image is 2880 sectors -> Emulating a 1440 kB floppy"
boot_seabios fd "$WORK/fd.iso" "DP-BOOT-FLOPPY-OK"

begin_case "hard-disk emulation"
mkdir -p "$WORK/hd"
assemble harddisk "$WORK/hd/disk.img"
truncate -s 1474560 "$WORK/hd/disk.img"
build_image hd "$WORK/hd.iso" -b disk.img -hard-disk-boot "$WORK/hd"
assert_eq "media type 4, system type 6, count 1" "88040000060001" "$(catalog_entry_hex "$WORK/hd.iso" 1 | head -c 14)"
assert_contains "emulation line" "$DP_ERR" "Size of boot image is 2880 sectors -> Emulating a hard disk"
assert_not_contains "no MBR warnings" "$DP_ERR" "Warning"
boot_seabios hd "$WORK/hd.iso" "DP-BOOT-HARDDISK-OK"

begin_case "hard-disk image without partitions"
mkdir -p "$WORK/hd0"
head -c 1474560 /dev/zero >"$WORK/hd0/disk.img"
run_dp hd0 -o "$WORK/hd0.iso" -b disk.img -hard-disk-boot "$WORK/hd0"
assert_status "status" 255
assert_contains "signature warning" "$DP_ERR" "Warning: boot image '$WORK/hd0/disk.img' MBR is not a boot sector."
assert_contains "no partitions" "$DP_ERR" "Boot image '$WORK/hd0/disk.img' has no partitions."

# --- ISOLINUX: boot information table and the ISO9660 tree --------------

begin_case "isolinux with a boot information table"
if [[ -f /usr/lib/ISOLINUX/isolinux.bin && -f /usr/lib/syslinux/modules/bios/ldlinux.c32 ]]; then
    mods=/usr/lib/syslinux/modules/bios
    mkdir -p "$WORK/iso/isolinux" "$WORK/iso/docs"
    cp /usr/lib/ISOLINUX/isolinux.bin "$mods/ldlinux.c32" "$WORK/iso/isolinux/"
    for m in cat.c32 libcom32.c32 libutil.c32; do
        [[ -f $mods/$m ]] && cp "$mods/$m" "$WORK/iso/isolinux/"
    done
    random_file "$WORK/iso/docs/filler.bin" 70000
    echo "DP-ISOLINUX-FILE-MARKER" >"$WORK/iso/docs/marker.txt"
    if [[ -f $WORK/iso/isolinux/cat.c32 ]]; then
        # cat.c32 reads the marker file through the ISO9660 directories.
        printf '%s\n' "SERIAL 0 115200" "PROMPT 0" "DEFAULT show" "LABEL show" \
            "  COM32 cat.c32" "  APPEND /docs/marker.txt" >"$WORK/iso/isolinux/isolinux.cfg"
        marker="DP-ISOLINUX-FILE-MARKER"
    else
        printf '%s\n' "SERIAL 0 115200" "PROMPT 0" "DEFAULT dp-marker-label" \
            >"$WORK/iso/isolinux/isolinux.cfg"
        marker="Loading dp-marker-label"
    fi
    cp "$WORK/iso/isolinux/isolinux.bin" "$WORK/isolinux.orig"
    touch -d @1000000000 "$WORK/iso/isolinux/isolinux.bin"
    build_image iso "$WORK/iso.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
        -no-emul-boot -boot-load-size 4 -boot-info-table "$WORK/iso"
    iso=$WORK/iso.iso
    lba=$(extent_of "$iso" /ISOLINUX/ISOLINUX.BIN\;1)
    assert_eq "catalog in isolinux/" "$(extent_of "$iso" /ISOLINUX/BOOT.CAT\;1)" "$(catalog_sector "$iso")"
    size=$(stat -c %s "$WORK/isolinux.orig")
    extract_bytes "$iso" $((lba * SECTOR)) "$size" "$WORK/isolinux.in-image"
    # The table goes into the image's copy only; the source is only read.
    assert_same_bytes "source left as it was" "$WORK/isolinux.orig" "$WORK/iso/isolinux/isolinux.bin"
    assert_eq "source's time left as it was" 1000000000 "$(stat -c %Y "$WORK/iso/isolinux/isolinux.bin")"
    cmp -s <(head -c 8 "$WORK/isolinux.orig") <(head -c 8 "$WORK/isolinux.in-image") \
        && pass_check || fail "bytes before the table changed"
    # The table: PVD sector 16, image sector, length, checksum from byte 64.
    sum=$(tail -c +65 "$WORK/isolinux.orig" | od -An -v -tu4 | awk '{ for (i = 1; i <= NF; i++) s = (s + $i) % 4294967296 } END { printf "%.0f\n", s }')
    assert_eq "boot information table" "boot info table: pvd 16 lba $lba length $size checksum $(printf '0x%08x' "$sum") ok" \
        "$(dpdump_text "$iso" --boot | sed -n 's/^ *\(boot info table: \)/\1/p; /^BAD /p')"
    assert_eq "rest of the table zero" "$(printf '%080d' 0)" "$(read_hex "$WORK/isolinux.in-image" 24 40)"
    cmp -s <(tail -c +65 "$WORK/isolinux.orig") <(tail -c +65 "$WORK/isolinux.in-image") \
        && pass_check || fail "bytes from 64 on changed"
    boot_seabios iso "$iso" "$marker"
else
    echo "(isolinux not installed; case skipped)"
fi

# A boot image that cannot be written to (a mounted disc being remastered,
# here a file of the superuser's without write permission, read by an
# ordinary user): the run reads it, and its copy in the image carries the
# table that ISOLINUX needs.
begin_case "a read-only boot image with a boot information table"
if [[ -f $ISOLINUX_BIN && -f $ISOLINUX_MODULES/ldlinux.c32 ]] && { ((EUID != 0)) || have setpriv; }; then
    isolinux_tree "$WORK/ro"
    chmod -R a-w "$WORK/ro"
    # A copy of the program, and a directory for the image, that the
    # ordinary user may use.
    chmod 755 "$WORK"
    mkdir -p "$WORK/ro-bin" "$WORK/ro-out"
    cp "$DP" "$WORK/ro-bin/discpress"
    chmod 755 "$WORK/ro-bin" "$WORK/ro-bin/discpress"
    chmod 777 "$WORK/ro-out"
    ro_args=(-o "$WORK/ro-out/ro.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot
        -boot-load-size 4 -boot-info-table "$WORK/ro")
    before=$(stat -c %Y "$WORK/ro/isolinux/isolinux.bin")
    if ((EUID == 0)); then
        HOME=$WORK/ro-out DP=setpriv run_dp ro --reuid=65534 --regid=65534 --clear-groups "$WORK/ro-bin/discpress" "${ro_args[@]}"
    else
        HOME=$WORK/ro-out DP=$WORK/ro-bin/discpress run_dp ro "${ro_args[@]}"
    fi
    assert_status "status" 0
    iso=$WORK/ro-out/ro.iso
    lba=$(extent_of "$iso" /ISOLINUX/ISOLINUX.BIN\;1)
    size=$(stat -c %s "$ISOLINUX_BIN")
    extract_bytes "$iso" $((lba * SECTOR)) "$size" "$WORK/ro.in-image"
    sum=$(tail -c +65 "$ISOLINUX_BIN" | od -An -v -tu4 | awk '{ for (i = 1; i <= NF; i++) s = (s + $i) % 4294967296 } END { printf "%.0f\n", s }')
    assert_eq "table: PVD sector 16" 16 "$(read_le32 "$WORK/ro.in-image" 8)"
    assert_eq "table: the file's sector" "$lba" "$(read_le32 "$WORK/ro.in-image" 12)"
    assert_eq "table: the file's length" "$size" "$(read_le32 "$WORK/ro.in-image" 16)"
    assert_eq "table: the checksum from byte 64" "$sum" "$(read_le32 "$WORK/ro.in-image" 20)"
    cmp -s <(tail -c +65 "$ISOLINUX_BIN") <(tail -c +65 "$WORK/ro.in-image") \
        && pass_check || fail "bytes from 64 on changed"
    assert_same_bytes "source left as it was" "$ISOLINUX_BIN" "$WORK/ro/isolinux/isolinux.bin"
    assert_eq "source's time left as it was" "$before" "$(stat -c %Y "$WORK/ro/isolinux/isolinux.bin")"
    boot_seabios ro "$iso" "$ISOLINUX_MARKER"
    chmod -R u+w "$WORK/ro"
else
    echo "(isolinux, or setpriv for the superuser, not installed; case skipped)"
fi

# --- two entries --------------------------------------------------------

begin_case "two entries with -eltorito-alt-boot"
mkdir -p "$WORK/two"
assemble noemul "$WORK/two/first.bin"
assemble floppy "$WORK/two/second.img"
truncate -s 1474560 "$WORK/two/second.img"
build_image two "$WORK/two.iso" -b first.bin -no-emul-boot -boot-load-size 4 \
    -eltorito-alt-boot -b second.img "$WORK/two"
assert_eq "section header for one more entry" "910001000000000000000000" "$(catalog_entry_hex "$WORK/two.iso" 2)"
assert_eq "second entry: floppy" "8802" "$(catalog_entry_hex "$WORK/two.iso" 3 | head -c 4)"
7zz l -slt -- "$WORK/two.iso" >"$WORK/two.7z" 2>&1
assert_contains "7-Zip lists the first image" "$WORK/two.7z" "Path = [BOOT]/1-Boot-NoEmul.img"
assert_contains "7-Zip lists the second image" "$WORK/two.7z" "Path = [BOOT]/2-Boot-1.44M.img"
boot_seabios two "$WORK/two.iso" "DP-BOOT-NOEMUL-OK"

# --- the catalog in the tree and refusals -------------------------------

begin_case "a real file at the catalog path is left out"
mkdir -p "$WORK/real"
assemble noemul "$WORK/real/boot.bin"
printf 'not a catalog' >"$WORK/real/boot.catalog"
build_image real "$WORK/real.iso" -b boot.bin -no-emul-boot "$WORK/real"
assert_eq "one BOOT.CAT" "1" "$(iso_walk "$WORK/real.iso" | grep -c '^f|/BOOT.CAT;1|')"
assert_eq "it is the generated catalog" "01" "$(read_hex "$WORK/real.iso" $(($(catalog_sector "$WORK/real.iso") * SECTOR)) 1)"

# supported: false when the last run refused an option not built yet.
supported() {
    if grep -qF "is not supported yet" "$DP_ERR"; then
        echo "(skipped: $(head -n 1 "$DP_ERR"))"
        return 1
    fi
}

begin_case "Rock Ridge and translation-table line of the catalog"
run_dp rr -o "$WORK/rr.iso" -R -T -b boot.bin -no-emul-boot "$WORK/real"
if supported; then
    assert_status "status" 0
    bsdtar -tvf "$WORK/rr.iso" >"$WORK/rr.list" 2>&1
    assert_contains "Rock Ridge name and mode 0444" "$WORK/rr.list" "-r--r--r--"
    assert_contains "Rock Ridge name" "$WORK/rr.list" " boot.catalog"
    7zz e -so -- "$WORK/rr.iso" TRANS.TBL >"$WORK/rr.tbl" 2>/dev/null
    assert_contains "table line" "$WORK/rr.tbl" "F BOOT.CAT;1"
    assert_contains "table line name" "$WORK/rr.tbl" "boot.catalog"
fi

begin_case "a hidden catalog is still written"
run_dp hide -o "$WORK/hide.iso" -hide boot.catalog -b boot.bin -no-emul-boot "$WORK/real"
if supported; then
    assert_status "status" 0
    assert_eq "no record" "0" "$(iso_walk "$WORK/hide.iso" | grep -c 'BOOT.CAT')"
    assert_eq "catalog data at its sector" "01" "$(read_hex "$WORK/hide.iso" $(($(catalog_sector "$WORK/hide.iso") * SECTOR)) 1)"
fi

begin_case "-print-size leaves boot images alone"
mkdir -p "$WORK/ps"
assemble noemul "$WORK/ps/boot.bin"
cp "$WORK/ps/boot.bin" "$WORK/ps.orig"
run_dp ps -print-size -b boot.bin -no-emul-boot -boot-info-table "$WORK/ps"
assert_status "status" 0
assert_same_bytes "image unchanged" "$WORK/ps.orig" "$WORK/ps/boot.bin"

begin_case "refusals"
mkdir -p "$WORK/bad"
assemble noemul "$WORK/bad/boot.bin"
run_dp nob -o "$WORK/nob.iso" -c boot.cat "$WORK/bad"
assert_status "no -b: status" 255
assert_contains "no -b" "$DP_ERR" "No boot image specified."
run_dp alt -o "$WORK/alt.iso" -b boot.bin -no-emul-boot -eltorito-alt-boot -no-emul-boot "$WORK/bad"
assert_status "entry without -b: status" 255
assert_contains "entry without -b" "$DP_ERR" "El Torito boot entry 2 has boot options but no boot image (-b)."
run_dp nodir -o "$WORK/nodir.iso" -b boot.bin -no-emul-boot -c nodir/boot.cat "$WORK/bad"
assert_status "catalog directory missing: status" 255
assert_contains "catalog directory missing" "$DP_ERR" "Uh oh, I cant find the boot catalog directory 'nodir'!"
run_dp noimg -o "$WORK/noimg.iso" -b missing.bin "$WORK/bad"
assert_contains "image missing" "$DP_ERR" "Uh oh, I cant find the boot image 'missing.bin' !"
run_dp size4 -o "$WORK/size4.iso" -b boot.bin -boot-load-size 4 "$WORK/bad"
assert_contains "floppy of 4 sectors" "$DP_ERR" "Error - boot image '$WORK/bad/boot.bin' has not an allowable size."
run_dp loadsz -o "$WORK/loadsz.iso" -b boot.bin -boot-load-size 70000 "$WORK/bad"
assert_contains "load size out of range" "$DP_ERR" "Boot image load size invalid."

# A boot image must be a regular file: the catalog would point at a
# directory's records, a FIFO's or a device's nothing, or a Rock Ridge
# link's zero bytes.
begin_case "boot images that are not regular files"
mkdir -p "$WORK/odd/sub"
assemble noemul "$WORK/odd/boot.bin"
mkfifo "$WORK/odd/fifo"
ln -s boot.bin "$WORK/odd/link"
# tag | -b argument | more options
while IFS='|' read -r tag image more; do
    [[ -z $tag ]] && continue
    read -r -a argv <<<"$more"
    run_dp "$tag" -o "$WORK/$tag.iso" "${argv[@]}" -b "$image" -no-emul-boot "$WORK/odd"
    assert_status "$tag: status" 255
    assert_contains "$tag: message" "$DP_ERR" "Boot image '$image' is not a regular file."
done <<'EOF2'
dir|sub|
fifo|fifo|
rr_link|link|-R
EOF2
# Followed with -f, the link is its target: a regular file.
build_image followed "$WORK/followed.iso" -R -f -b link -no-emul-boot "$WORK/odd"
# A PReP boot partition's image is refused the same way, and a regular one
# is taken.
for image in sub fifo; do
    run_dp "prep_$image" -o "$WORK/prep_$image.iso" -hfs -part -prep-boot "$image" "$WORK/odd"
    assert_status "prep_$image: status" 255
    assert_contains "prep_$image: message" "$DP_ERR" "Boot image '$image' is not a regular file."
done
build_image prep_file "$WORK/prep_file.iso" -hfs -part -prep-boot boot.bin "$WORK/odd"

e2e_finish
