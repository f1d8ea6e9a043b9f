# KEYS TEXT: puts the characters of TEXT into the BIOS keyboard buffer (interrupt 16h
# function 05h), so that the next program that reads keys gets them; "~" stands for Enter
# (CR), "^" for Escape and "`" for Ctrl-C (code 03h, scan code 2Eh as the BIOS gives it).
# Other scan codes are 0. Ends with exit code 1 when the buffer was full.
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        cld
        call    TailInit
        call    NextToken
        jz      Done
1:      lodsb
        cmp     al, 0x20
        jbe     Done
        mov     cl, al
        cmp     al, '~'
        jne     2f
        mov     cl, 0x0D
2:      cmp     al, '^'
        jne     3f
        mov     cl, 0x1B
3:      xor     ch, ch
        cmp     al, '`'
        jne     4f
        mov     cx, 0x2E03
4:
        mov     ah, 0x05
        int     0x16
        test    al, al
        jz      1b
        mov     al, 1
        jmp     EndWith
Done:
        mov     al, 0
        jmp     EndWith

        .include "common.inc"

TextBuffer:
