; Boot sector of a 1.44 MB floppy image (the test pads it to 1474560 bytes).
%include "boot.inc"
marker: db      "DP-BOOT-FLOPPY-OK", 13, 10, 0
        times   510 - ($ - $$) db 0
        dw      0xaa55
