# Helpers of the tests that boot a real Linux system from an image: a live
# tree with a Debian kernel (the kernel reader's, from its cache) and a small
# initramfs whose init loads the drivers of the emulated drives, finds the
# medium, mounts it read-only as ISO9660, reads a marker file from it and
# prints the marker's content on the serial console, then powers off. The
# firmware (SeaBIOS or OVMF) starts the image's boot loader from the image
# as a CD or as a raw disk (a USB stick); the loader loads the kernel and
# the initramfs from the image. A test sources this file after lib.sh,
# boot_lib.sh and e2e_init, and calls need_live_kernel first.
#
# The drives are virtio ones (virtio-scsi CD, virtio-blk disk): SeaBIOS and
# OVMF boot from both, and the kernel needs only a few modules to see them.
# shellcheck shell=bash

LIVE_MARKER_TAG="DP-LIVE-MOUNTED"
LIVE_FAILED_TAG="DP-LIVE-NO-MEDIUM"
# The init's last line, after either of them: the line before is whole.
LIVE_END_TAG="DP-LIVE-END"
# Modules the init loads, each after what it needs (modules.dep order).
LIVE_MODULES=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
    scsi_common scsi_mod virtio_scsi cdrom sr_mod virtio_blk isofs)

# need_live_kernel: sets LIVE_VMLINUZ and LIVE_INITRD (built once and kept
# in the build tree), or skips the test when the kernel reader's cache,
# busybox or QEMU is missing.
need_live_kernel() {
    local cache=${KREAD_CACHE:-/var/cache/kread} kept
    kept=$(dirname "$DP")/e2e-cache/live-kernel
    LIVE_VMLINUZ=$cache/kernel/vmlinuz
    LIVE_BUSYBOX=${LIVE_BUSYBOX:-/bin/busybox}
    [[ -f $LIVE_VMLINUZ ]] || skip_test "no kernel in $cache: run ../shared/tools/kread/kread-setup as root"
    [[ -x $LIVE_BUSYBOX ]] && "$LIVE_BUSYBOX" cpio --help >/dev/null 2>&1 \
        || skip_test "busybox (package busybox-static) is not installed"
    have qemu-system-x86_64 || skip_test "qemu-system-x86_64 is not installed"
    have gzip || skip_test "gzip is not installed"
    mkdir -p "$kept" || skip_test "cannot write $kept"
    LIVE_INITRD=$kept/initrd.gz
    live_modules "$cache" "$kept/modules" || skip_test "the kernel's modules ${LIVE_MODULES[*]} are not at hand"
    live_initrd "$kept" || { fail "building the live initramfs failed"; e2e_finish; }
}

# live_modules CACHE DIR: DIR holds every module of LIVE_MODULES, taken from
# the kernel reader's kept modules or, for those it does not keep, unpacked
# from the kernel package in its cache.
live_modules() {
    local cache=$1 dir=$2 m missing=() deb
    mkdir -p "$dir"
    for m in "${LIVE_MODULES[@]}"; do
        [[ -f $dir/$m.ko ]] && continue
        if [[ -f $cache/kernel/modules/$m.ko ]]; then
            cp "$cache/kernel/modules/$m.ko" "$dir/"
        else
            missing+=("$m")
        fi
    done
    ((${#missing[@]} == 0)) && return 0
    deb=$(ls "$cache"/deb/linux-image-*.deb 2>/dev/null | head -n 1)
    [[ -n $deb ]] && have dpkg-deb || return 1
    rm -rf "$dir.unpack"
    dpkg-deb -x "$deb" "$dir.unpack" || return 1
    for m in "${missing[@]}"; do
        local found
        found=$(find "$dir.unpack/lib/modules" -name "$m.ko" -o -name "$m.ko.xz" | head -n 1)
        [[ -n $found ]] || { rm -rf "$dir.unpack"; return 1; }
        case $found in
            *.xz) xz -dc "$found" >"$dir/$m.ko" ;;
            *) cp "$found" "$dir/$m.ko" ;;
        esac
    done
    rm -rf "$dir.unpack"
}

# live_init: the init script of the live initramfs.
live_init() {
    cat <<EOF
#!/bin/sh
export PATH=/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in ${LIVE_MODULES[*]}; do
    insmod /lib/modules/\$m.ko || echo "live: insmod \$m failed"
done
# The medium: the CD, partition 1 of the stick or the whole stick, the
# first that mounts as ISO9660 and holds live/marker.
mkdir -p /medium
i=0
while [ \$i -lt 150 ]; do
    for dev in /dev/sr0 /dev/vda1 /dev/vda; do
        [ -b \$dev ] || continue
        if mount -t iso9660 -o ro \$dev /medium 2>/dev/null; then
            if [ -f /medium/live/marker ]; then
                echo "$LIVE_MARKER_TAG \$(cat /medium/live/marker) from \$dev"
                echo "$LIVE_END_TAG"
                umount /medium
                sync
                poweroff -f
            fi
            umount /medium
        fi
    done
    sleep 0.1
    i=\$((i + 1))
done
echo "$LIVE_FAILED_TAG: \$(ls /dev | tr '\n' ' ')"
echo "$LIVE_END_TAG"
poweroff -f
EOF
}

# live_initrd DIR: DIR/initrd.gz (busybox, the modules, the init), rebuilt
# when one of its inputs changed.
live_initrd() {
    local kept=$1 st=$1/initrd.tree sum
    sum=$( { live_init; cat "$LIVE_BUSYBOX" "$kept"/modules/*.ko; } | sha256sum | cut -c1-64)
    [[ -f $LIVE_INITRD && $(cat "$kept/initrd.sum" 2>/dev/null) == "$sum" ]] && return 0
    rm -rf "$st"
    mkdir -p "$st/bin" "$st/lib/modules" "$st/proc" "$st/sys" "$st/dev" "$st/medium" || return 1
    cp "$LIVE_BUSYBOX" "$st/bin/busybox" && ln -s busybox "$st/bin/sh" || return 1
    cp "$kept"/modules/*.ko "$st/lib/modules/" || return 1
    live_init >"$st/init" && chmod 755 "$st/init" || return 1
    (cd "$st" && find . | LC_ALL=C sort | "$LIVE_BUSYBOX" cpio -o -H newc -R 0:0 2>/dev/null) |
        gzip -1 >"$LIVE_INITRD.tmp" || return 1
    mv "$LIVE_INITRD.tmp" "$LIVE_INITRD" && echo "$sum" >"$kept/initrd.sum"
    rm -rf "$st"
}

# live_tree DIR: the kernel and the initramfs as DIR/live/vmlinuz and
# DIR/live/initrd.gz, and DIR/live/marker with a token of its own, which
# LIVE_TOKEN holds.
live_tree() {
    mkdir -p "$1/live"
    cp "$LIVE_VMLINUZ" "$1/live/vmlinuz" && cp "$LIVE_INITRD" "$1/live/initrd.gz" || return 1
    LIVE_TOKEN="token-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    echo "$LIVE_TOKEN" >"$1/live/marker"
}

# LIVE_CMDLINE: the kernel's command line in the loaders' configurations.
# shellcheck disable=SC2034 # used by the tests that source this file
LIVE_CMDLINE="console=ttyS0,115200 panic=-1 quiet"

# live_boot_start TAG FIRMWARE DEVICE IMAGE: boots IMAGE in the background
# by FIRMWARE (bios: SeaBIOS on the PC machine; uefi: OVMF on q35) from
# DEVICE (cd: a virtio-scsi CD-ROM; disk: a read-only virtio-blk disk),
# until the init's last line (after its marker or failure line) appears on
# the serial port, QEMU ends, or LIVE_TIMEOUT seconds (default 90) pass. The serial
# output goes to $WORK/TAG.serial; live_boot_wait waits for every boot.
live_boot_start() {
    local tag=$1 firmware=$2 device=$3 image=$4 serial=$WORK/$1.serial
    local -a machine media
    # With 256 MiB, GRUB's EFI loader reports "out of memory" for the kernel.
    local memory=256
    # shellcheck disable=SC2054 # QEMU's option values hold commas
    case $device in
        cd) media=(-device virtio-scsi-pci,id=scsi0
                -drive "if=none,id=medium,media=cdrom,readonly=on,format=raw,file=$image"
                -device scsi-cd,bus=scsi0.0,drive=medium,bootindex=1) ;;
        disk) media=(-drive "if=none,id=medium,readonly=on,format=raw,file=$image"
                -device virtio-blk-pci,drive=medium,bootindex=1) ;;
    esac
    case $firmware in
        bios) machine=(-machine pc) ;;
        uefi)
            cp "$OVMF_VARS" "$WORK/$tag.vars"
            memory=512
            machine=(-machine q35
                -drive "if=pflash,format=raw,unit=0,readonly=on,file=$OVMF_CODE"
                -drive "if=pflash,format=raw,unit=1,file=$WORK/$tag.vars") ;;
    esac
    : >"$serial"
    {
        timeout $((${LIVE_TIMEOUT:-90} + 5)) qemu-system-x86_64 "${machine[@]}" -accel tcg -m "$memory" \
            -display none -no-reboot -net none -nodefaults -serial "file:$serial" "${media[@]}" \
            >"$WORK/$tag.qemu" 2>&1 &
        wait_for_serial $! "$serial" $((${LIVE_TIMEOUT:-90} * 10)) "$LIVE_END_TAG"
    } &
    LIVE_JOBS+=($!)
}

LIVE_JOBS=()
live_boot_wait() {
    local pid
    for pid in "${LIVE_JOBS[@]}"; do
        wait "$pid" || true
    done
    LIVE_JOBS=()
}

# assert_live_boot TAG WHAT: the boot TAG ended with the kernel's line that it
# mounted the medium and read LIVE_TOKEN from it.
assert_live_boot() {
    local serial=$WORK/$1.serial
    if grep -aq "$LIVE_MARKER_TAG $LIVE_TOKEN from /dev/" "$serial"; then
        pass_check
        return 0
    fi
    fail "$1: $2: the kernel did not mount the medium; serial output ends: $(tr -d '\r' <"$serial" |
        tr -c '[:print:]\n' '.' | tail -n 12)"
    return 1
}

# live_medium TAG: the device the kernel mounted in boot TAG.
live_medium() {
    tr -d '\r' <"$WORK/$1.serial" | sed -n "s/.*$LIVE_MARKER_TAG .* from \(\/dev\/[a-z0-9]*\).*/\1/p" | head -n 1
}
