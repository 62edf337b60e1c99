# The EXAMPLES of the manual page as the tests run them: the command blocks
# and the one-line key by which a test knows each block. Sourced by the
# examples test and by the boot recipes test, which share the page's blocks.
# shellcheck shell=bash

# manpage_examples PAGE: the command blocks between .EX and .EE of the
# EXAMPLES section, roff escapes undone, each followed by a line holding
# only an ASCII record separator.
manpage_examples() {
    awk '/^\.SH / { on = ($0 ~ /^\.SH "?EXAMPLES"?$/) }
         on && /^\.EX$/ { inside = 1; next }
         on && /^\.EE$/ { inside = 0; print "\036"; next }
         inside { print }' "$1" |
        sed -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e "s/\\\\(aq/'/g" -e 's/\\&//g' -e 's/\\e/\\/g'
}

# example_key SCRIPT: the commands on one line each, continuation lines
# joined, blanks squeezed, the lines joined by " ; ".
example_key() {
    printf '%s\n' "$1" | sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' | tr -s ' ' |
        sed -e 's/^ //' -e 's/ $//' -e '/^$/d' | paste -sd';' | sed 's/;/ ; /g'
}

# recipe_of KEY: the name of the boot recipe whose block has KEY (the EFI
# image for GRUB, then the three recipes, each run and booted by
# test_boot_recipes.sh), or nothing for another block.
recipe_of() {
    case $1 in
        "printf '%s\n' 'search --no-floppy --set=root --file /live/vmlinuz' 'configfile (\$root)/boot/grub/grub.cfg' >embed.cfg ; grub-mkimage -O x86_64-efi -p /boot/grub -c embed.cfg -o BOOTX64.EFI part_msdos part_gpt iso9660 fat search search_fs_file configfile normal linux echo serial terminal ; mkfs.fat -C efi.img 4096 ; mmd -i efi.img ::/EFI ::/EFI/BOOT ; mcopy -i efi.img BOOTX64.EFI ::/EFI/BOOT/BOOTX64.EFI")
            echo grub-efi ;;
        'cp efi.img live/boot/grub/efi.img ; discpress -R -J -V LIVE -o live.iso -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat live ; dd if=live.iso of=/dev/sdX bs=4M')
            echo isolinux-grub ;;
        'discpress -R -J -V LIVE -o live.iso -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -append_partition 2 0xef efi.img -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot live ; dd if=live.iso of=/dev/sdX bs=4M')
            echo appended-esp ;;
        'grub-mkimage -O i386-pc-eltorito -p /boot/grub -o live/boot/grub/eltorito.img biosdisk iso9660 part_msdos part_gpt configfile normal linux echo serial terminal ; cp efi.img live/boot/grub/efi.img ; discpress -R -J -V LIVE -o live.iso -b boot/grub/eltorito.img -c boot/grub/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table --grub2-mbr /usr/lib/grub/i386-pc/boot_hybrid.img --grub2-boot-info -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat live ; dd if=live.iso of=/dev/sdX bs=4M')
            echo grub-only ;;
    esac
}

# run_page_block TAG DIR SCRIPT: runs the commands in DIR as the shell runs
# them, stopping at the first that fails; /dev/sdX is DIR/sdX.img.
run_page_block() {
    local tag=$1 dir=$2 script=${3//\/dev\/sdX/sdX.img}
    (cd "$dir" && PATH="$WORK/bin:$PATH" bash -e -o pipefail -c "$script") \
        >"$WORK/$tag.out" 2>"$WORK/$tag.err"
    local status=$?
    assert_eq "$tag: the commands succeed ($(tail -n 3 "$WORK/$tag.err" | tr '\n' ' '))" 0 "$status"
    return "$status"
}
