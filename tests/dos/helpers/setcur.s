# SETCUR COLUMN ROW: puts the BIOS cursor of page 0 at the column and row (decimal, counted
# from 0), so that the next program starts with the cursor there, as after output that
# left a line unfinished. Ends with exit code 1 when an argument is missing.
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        cld
        call    TailInit
        call    NextToken
        jz      Missing
        call    ReadDecimal
        mov     [Column], al
        call    NextToken
        jz      Missing
        call    ReadDecimal
        mov     dh, al
        mov     dl, [Column]
        mov     ah, 0x02
        xor     bh, bh
        int     0x10
        mov     al, 0
        jmp     EndWith
Missing:
        mov     al, 1
        jmp     EndWith

# ReadDecimal: the decimal digits at SI as a number in AX; SI past them.
ReadDecimal:
        xor     ax, ax
1:      mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      2f
        mov     cx, 10
        mul     cx
        xor     bh, bh
        add     ax, bx
        inc     si
        jmp     1b
2:      ret

        .include "common.inc"

Column:         .byte 0
TextBuffer:
