; No-emulation boot program. With -DWHOLE the marker lies in the second
; 2048-byte sector, so it prints only when the whole image was loaded.
%include "boot.inc"
%ifdef WHOLE
        times   2048 - ($ - $$) db 0
%endif
marker: db      "DP-BOOT-NOEMUL-OK", 13, 10, 0
        times   (($ - $$ + 2047) / 2048) * 2048 - ($ - $$) db 0
