; Boot sector of a 1.44 MB floppy image (the test pads it to 1474560 bytes).
        bits    16
        org     0x7c00
start:  jmp     0:.go
.go:    xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7c00
        mov     si, marker
        jmp     print_and_exit
%include "serial.inc"
marker: db      "DP-BOOT-FLOPPY-OK", 13, 10, 0
        times   510 - ($ - $$) db 0
        dw      0xaa55
