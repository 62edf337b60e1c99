; Master boot record of a hard-disk image of 80 cylinders, 2 heads and 18
; sectors (2880 sectors of 512 bytes): boot code that prints the marker and
; one active partition from 0/1/1 to 79/1/18.
%include "boot.inc"
marker: db      "DP-BOOT-HARDDISK-OK", 13, 10, 0
        times   446 - ($ - $$) db 0
        ; partition 1: status, CHS start, type, CHS end, LBA start, sectors
        db      0x80, 1, 1, 0
        db      0x06, 1, 18, 79
        dd      18, 2880 - 18
        times   510 - ($ - $$) db 0
        dw      0xaa55
