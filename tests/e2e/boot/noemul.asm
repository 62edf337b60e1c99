; No-emulation boot program. The firmware loads it at 0000:7C00. With
; -DWHOLE the marker lies in the second 2048-byte sector, so it prints only
; when the whole image was loaded.
        bits    16
        org     0x7c00
start:  xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7c00
        mov     si, marker
        jmp     print_and_exit
%include "serial.inc"
%ifdef WHOLE
        times   2048 - ($ - $$) db 0
%endif
marker: db      "DP-BOOT-NOEMUL-OK", 13, 10, 0
        times   (($ - $$ + 2047) / 2048) * 2048 - ($ - $$) db 0
