# RUNREC OUTFILE PROGRAM [ARGS...]: runs PROGRAM (full name with extension) as a child with
# the arguments as its command tail, then writes its exit code as decimal text and CR LF to
# OUTFILE ("E" and the DOS error number when the program could not be started) and ends
# with the same code. Assembled with DUMP=1 it is RUNDUMP OUTFILE DUMPFILE PROGRAM [ARGS...],
# which also writes DUMPFILE: the 4000 bytes of the text screen at B800:0000, or B000:0000 in
# the monochrome mode 7 (80 x 25 cells, character then attribute), then five bytes: cursor column and row after the child, cursor
# column and row before it (BIOS page 0, from 0), and the video mode.
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        mov     sp, offset StackTop
        mov     bx, offset ProgramEnd + 15      # keep only our own paragraphs
        mov     cl, 4
        shr     bx, cl
        mov     ah, 0x4A
        int     0x21

        call    TailInit
        call    NextToken
        jz      Usage
        mov     [OutName], si
        call    CutToken
.if DUMP
        call    NextToken
        jz      Usage
        mov     [DumpName], si
        call    CutToken
.endif
        call    NextToken
        jz      Usage
        mov     [ProgramName], si
        call    CutToken

        # The child's tail: a blank and the rest of our own tail, its count, then CR.
        call    NextToken
        mov     di, offset ChildTail + 1
        jz      2f
        mov     al, ' '
        stosb
1:      lodsb
        test    al, al
        jz      2f
        stosb
        jmp     1b
2:      mov     byte ptr [di], 0x0D
        mov     ax, di
        sub     ax, offset ChildTail + 1
        mov     [ChildTail], al

        mov     ax, cs
        mov     [ParamTailSeg], ax
        mov     [ParamFcb1Seg], ax
        mov     [ParamFcb2Seg], ax

.if DUMP
        mov     ah, 0x03
        xor     bh, bh
        int     0x10
        mov     [CursorBefore], dx
.endif

        mov     dx, [ProgramName]
        mov     bx, offset ParamBlock
        mov     ax, 0x4B00
        mov     [SavedSp], sp
        int     0x21
        cli
        mov     bx, cs
        mov     ss, bx
        mov     sp, cs:[SavedSp]
        sti
        mov     ds, bx
        mov     es, bx
        cld
        mov     di, offset TextBuffer
        jnc     Ended
        push    ax
        mov     al, 'E'
        stosb
        pop     ax
        call    PutDecimal
        call    PutLineEnd
        mov     dx, [OutName]
        call    WriteTextFile
        mov     al, 0xFF
        jmp     EndWith

Ended:
.if DUMP
        mov     ah, 0x03                # the cursor as the child left it
        xor     bh, bh
        int     0x10
        mov     [CursorAfter], dx
.endif
        mov     ah, 0x4D
        int     0x21
        xor     ah, ah
        mov     [ChildCode], al
        call    PutDecimal
        call    PutLineEnd
        mov     dx, [OutName]
        call    WriteTextFile

.if DUMP
        push    es
        mov     ax, 0x40
        mov     es, ax
        mov     al, es:[0x49]
        pop     es
        mov     [VideoMode], al
        mov     al, [CursorAfter]       # column, row after; column, row before
        mov     [Trailer], al
        mov     al, [CursorAfter + 1]
        mov     [Trailer + 1], al
        mov     al, [CursorBefore]
        mov     [Trailer + 2], al
        mov     al, [CursorBefore + 1]
        mov     [Trailer + 3], al
        mov     dx, [DumpName]
        call    CreateFile
        jc      3f
        mov     ax, 0xB800
        cmp     byte ptr [VideoMode], 7
        jne     4f
        mov     ax, 0xB000
4:      push    ds
        mov     ds, ax
        xor     dx, dx
        mov     cx, 4000
        call    WriteHandle
        pop     ds
        mov     dx, offset Trailer
        mov     cx, 5
        call    WriteHandle
        call    CloseHandle
3:
.endif
        mov     al, [ChildCode]
        jmp     EndWith

Usage:
        mov     dx, offset UsageText
        mov     ah, 0x09
        int     0x21
        mov     al, 0xFE
        jmp     EndWith

        .include "common.inc"

UsageText:
.if DUMP
        .ascii  "usage: RUNDUMP OUTFILE DUMPFILE PROGRAM [ARGS...]\r\n$"
.else
        .ascii  "usage: RUNREC OUTFILE PROGRAM [ARGS...]\r\n$"
.endif
        .p2align 1
ParamBlock:
        .word   0                       # environment: a copy of ours
        .word   ChildTail
ParamTailSeg:
        .word   0
        .word   0x5C
ParamFcb1Seg:
        .word   0
        .word   0x6C
ParamFcb2Seg:
        .word   0
OutName:        .word 0
DumpName:       .word 0
ProgramName:    .word 0
SavedSp:        .word 0
CursorBefore:   .word 0
CursorAfter:    .word 0
ChildCode:      .byte 0
Trailer:        .byte 0, 0, 0, 0
VideoMode:      .byte 0
ChildTail:      .space 130
TextBuffer:     .space 16
        .p2align 1
        .space  512
StackTop:
ProgramEnd:
