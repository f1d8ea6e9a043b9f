# RESIDENT [ANSWER] [GROW n] [READONLY] [COMPANION n] [FAIL] [BREAK]: a resident test double on interrupt
# 21h, loaded before the program under test, which stays in memory until DOSBox ends.
#   ANSWER       answers the presence call AX = ABCDh with AX = 1234h;
#   GROW n       appends n zero bytes to every program started with function 4B00h, before
#                DOS loads it;
#   READONLY     then sets the read-only attribute on that program;
#   COMPANION n  creates beside every .EXE program started with 4B00h a .COM file of the same
#                name and n bytes: INT 20h (CD 20h, an instant end) and zeros.
#   FAIL         fails to start programs named on drive C: ("C:..."), as DOS does when
#                memory is short: carry set, AX = 8; nothing is touched.
#   BREAK        issues interrupt 23h (as DOS does when it sees Ctrl-C) once, at the first
#                write of 0 bytes (a cut), before DOS makes it: a break in the middle of a
#                repair, between the write of the saved start and the cut.
# It copies no code anywhere and touches only the programs it is asked to run (and the
# companion beside them); every other call goes on to DOS unchanged. Without words it only
# stays resident. Ends with exit code 0 (resident) or 254 (an unknown word). Words are told
# apart by their first letter.
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        jmp     Install

ModeAnswer = 1
ModeGrow = 2
ModeReadOnly = 4
ModeCompanion = 8
ModeRefuse = 16
ModeBreak = 32
NotEnoughMemory = 8
ZeroChunk = 256

# ---------------------------------------------------------------------------------------
# Resident part: the handler, its helpers and data, up to ResidentEnd.

Handler:
        pushf
        cmp     ah, 0x40
        jne     8f
        test    cx, cx
        jnz     8f
        test    byte ptr cs:[Modes], ModeBreak
        jz      8f
        test    byte ptr cs:[BreakGiven], 1
        jnz     8f
        mov     byte ptr cs:[BreakGiven], 1
        int     0x23
8:      cmp     ax, 0xABCD
        jne     1f
        test    byte ptr cs:[Modes], ModeAnswer
        jz      1f
        popf
        mov     ax, 0x1234
        iret
1:      cmp     ax, 0x4B00
        jne     2f
        test    byte ptr cs:[Modes], ModeRefuse
        jz      3f
        push    bx
        mov     bx, dx
        mov     bx, [bx]                # the name's first two characters
        and     bl, 0xDF
        cmp     bx, 0x3A43              # "C:"
        pop     bx
        jne     3f
        popf
        mov     ax, NotEnoughMemory
        stc
        retf    2                       # the caller's flags, with the carry set
3:      push    ax
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        push    bp
        push    ds
        push    es
        mov     cs:[NameOffset], dx
        mov     cs:[NameSegment], ds
        call    TouchProgram
        pop     es
        pop     ds
        pop     bp
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        pop     ax
2:      popf
        jmp     dword ptr cs:[OldVector]

# CallDos: interrupt 21h as DOS answers it, past this handler.
CallDos:
        pushf
        call    dword ptr cs:[OldVector]
        ret

# WriteZeros: CX zero bytes to handle BX, in chunks.
WriteZeros:
        push    ds
        push    cs
        pop     ds
1:      jcxz    3f
        mov     si, cx
        cmp     cx, ZeroChunk
        jbe     2f
        mov     cx, ZeroChunk
2:      sub     si, cx
        mov     dx, offset Zeros
        mov     ah, 0x40
        call    CallDos
        mov     cx, si
        jnc     1b
3:      pop     ds
        ret

# TouchProgram: what the modes do to the program named at NameSegment:NameOffset.
TouchProgram:
        test    byte ptr cs:[Modes], ModeGrow
        jz      1f
        lds     dx, cs:[NameOffset]
        mov     ax, 0x3D02              # open for reading and writing
        call    CallDos
        jc      1f
        mov     bx, ax
        mov     ax, 0x4202              # to the end
        xor     cx, cx
        xor     dx, dx
        call    CallDos
        mov     cx, cs:[GrowBytes]
        call    WriteZeros
        mov     ah, 0x3E
        call    CallDos
1:      test    byte ptr cs:[Modes], ModeReadOnly
        jz      2f
        lds     dx, cs:[NameOffset]
        mov     ax, 0x4301
        mov     cx, 1
        call    CallDos
2:      test    byte ptr cs:[Modes], ModeCompanion
        jz      9f
        # The name, copied, with its extension .EXE replaced by .COM.
        lds     si, cs:[NameOffset]
        push    cs
        pop     es
        mov     di, offset CompanionName
        xor     bx, bx                  # offset of the last point in the copy, 0: none
        mov     cx, CompanionNameSize - 1
3:      lodsb
        stosb
        test    al, al
        jz      4f
        cmp     al, '.'
        jne     5f
        lea     bx, [di - 1]
5:      cmp     al, '\\'
        jne     6f
        xor     bx, bx
6:      loop    3b
        jmp     9f                      # too long: nothing
4:      test    bx, bx
        jz      9f
        push    cs
        pop     ds
        mov     ax, [bx + 1]
        and     ax, 0xDFDF
        cmp     ax, 0x5845              # "EX"
        jne     9f
        mov     al, [bx + 3]
        and     al, 0xDF
        cmp     al, 'E'
        jne     9f
        cmp     byte ptr [bx + 4], 0
        jne     9f
        mov     word ptr [bx + 1], 0x4F43   # "CO"
        mov     byte ptr [bx + 3], 'M'
        mov     dx, offset CompanionName
        mov     ah, 0x3C
        xor     cx, cx
        call    CallDos
        jc      9f
        mov     bx, ax
        mov     cx, [CompanionBytes]
        cmp     cx, 2
        jb      7f
        mov     dx, offset CompanionStart
        mov     cx, 2
        mov     ah, 0x40
        call    CallDos
        mov     cx, [CompanionBytes]
        sub     cx, 2
7:      call    WriteZeros
        mov     ah, 0x3E
        call    CallDos
9:      ret

        .p2align 1
OldVector:      .word 0, 0
NameOffset:     .word 0
NameSegment:    .word 0
GrowBytes:      .word 0
CompanionBytes: .word 0
Modes:          .byte 0
BreakGiven:     .byte 0
CompanionStart: .byte 0xCD, 0x20
CompanionNameSize = 128
CompanionName:  .space CompanionNameSize
Zeros:          .space ZeroChunk
ResidentEnd:

# ---------------------------------------------------------------------------------------
# Installation: read the words, hook interrupt 21h, stay resident.

Install:
        cld
        call    TailInit
Words:
        call    NextToken
        jz      Hook
        mov     al, [si]
        and     al, 0xDF
        call    CutToken
        cmp     al, 'A'
        jne     1f
        or      byte ptr [Modes], ModeAnswer
        jmp     Words
1:      cmp     al, 'R'
        jne     2f
        or      byte ptr [Modes], ModeReadOnly
        jmp     Words
2:      cmp     al, 'G'
        jne     3f
        or      byte ptr [Modes], ModeGrow
        call    ReadNumber
        mov     [GrowBytes], ax
        jmp     Words
3:      cmp     al, 'F'
        jne     4f
        or      byte ptr [Modes], ModeRefuse
        jmp     Words
4:      cmp     al, 'B'
        jne     5f
        or      byte ptr [Modes], ModeBreak
        jmp     Words
5:      cmp     al, 'C'
        jne     Unknown
        or      byte ptr [Modes], ModeCompanion
        call    ReadNumber
        mov     [CompanionBytes], ax
        jmp     Words
Unknown:
        mov     dx, offset UsageText
        mov     ah, 0x09
        int     0x21
        mov     al, 0xFE
        jmp     EndWith

# ReadNumber: the next token as an unsigned decimal number in AX (0 when there is none).
ReadNumber:
        call    NextToken
        mov     ax, 0
        jz      2f
        xor     bx, bx
1:      mov     cl, [si]
        sub     cl, '0'
        cmp     cl, 9
        ja      3f
        mov     ax, 10
        mul     bx
        xor     ch, ch
        add     ax, cx
        mov     bx, ax
        inc     si
        jmp     1b
3:      mov     ax, bx
        push    ax
        call    CutToken
        pop     ax
2:      ret

Hook:
        mov     ax, 0x3521
        int     0x21
        mov     [OldVector], bx
        mov     [OldVector + 2], es
        mov     dx, offset Handler
        mov     ax, 0x2521
        int     0x21
        mov     dx, offset ResidentEnd + 15
        mov     cl, 4
        shr     dx, cl
        mov     ax, 0x3100
        int     0x21

        .include "common.inc"

UsageText:
        .ascii  "usage: RESIDENT [ANSWER] [GROW n] [READONLY] [COMPANION n] [FAIL] [BREAK]\r\n$"
TextBuffer:
