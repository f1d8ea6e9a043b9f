# MOUSEQ OUTFILE: asks the mouse driver (interrupt 33h) for the state that an earlier program
# left it in and writes three lines "x y" to OUTFILE: the cursor position as left (function
# 3), then the position after function 4 to (1000, 1000) and after function 4 to (0, 0),
# which the driver clips to its horizontal and vertical range, so these are the maxima and
# the minima. Without a driver (vector 0 or a bare IRET) it writes "none". The probe moves
# the mouse cursor.
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        cld
        call    TailInit
        call    NextToken
        jz      Usage
        mov     [OutName], si
        call    CutToken

        mov     di, offset TextBuffer
        mov     ax, 0x3533
        int     0x21
        mov     ax, es
        or      ax, bx
        jz      NoDriver
        cmp     byte ptr es:[bx], 0xCF
        je      NoDriver
        push    ds
        pop     es

        call    PutPosition
        mov     cx, 1000
        mov     dx, 1000
        mov     ax, 4
        int     0x33
        call    PutPosition
        xor     cx, cx
        xor     dx, dx
        mov     ax, 4
        int     0x33
        call    PutPosition
        jmp     Done

NoDriver:
        push    ds
        pop     es
        mov     si, offset NoneText
        movsw
        movsw
        call    PutLineEnd
Done:
        mov     dx, [OutName]
        call    WriteTextFile
        mov     al, 0
        jmp     EndWith

# PutPosition: function 3, then "x y" CR LF at DI.
PutPosition:
        mov     ax, 3
        int     0x33
        push    dx
        mov     ax, cx
        call    PutDecimal
        mov     al, ' '
        stosb
        pop     ax
        call    PutDecimal
        call    PutLineEnd
        ret

Usage:
        mov     dx, offset UsageText
        mov     ah, 0x09
        int     0x21
        mov     al, 0xFE
        jmp     EndWith

        .include "common.inc"

UsageText:
        .ascii  "usage: MOUSEQ OUTFILE\r\n$"
NoneText:
        .ascii  "none"
OutName:        .word 0
TextBuffer:     .space 64
