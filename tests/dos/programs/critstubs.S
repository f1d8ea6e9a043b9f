// Stand-ins for DOS's side of a critical error, for the DOS test programs CRITERR.EXE and
// CRITDEEP.EXE: the interrupt 24h call made as DOS makes it (from a stack of DOS's own, with
// a prepared set of every register), a fake DOS call that makes it, a filter on interrupt
// 21h that makes it at the first open of a deep path, and a watcher on interrupt 16h that
// copies the bottom screen row at every key read.
// Sections: the register sets, RaiseFromForeignStack, the interrupt entries, data.
#undef i386
        .code16
        .arch i386

// CriticalRegisters (tests/dos/programs/critstubs.h): the 32-bit registers, then the
// segment registers and the flags, 16 bits each.
R_EAX = 0
R_EBX = 4
R_ECX = 8
R_EDX = 12
R_ESI = 16
R_EDI = 20
R_EBP = 24
R_ESP = 28
R_DS = 32
R_ES = 34
R_FS = 36
R_GS = 38
R_SS = 40
R_FLAGS = 42

ForeignStackBytes = 512
OpenCall = 0x3D
WriteCall = 0x40
CommitCall = 0x68
FailOnCriticalError = 83

        .text
// ---------------------------------------------------------------------------------------
// RaiseFromForeignStack (near call from the entries below): moves to ForeignStack (its own
// segment, as DOS's stack is), loads every register from CriticalIn, issues INT 24h, stores
// every register as the interrupt left it into CriticalOut, and comes back with every
// register as before.
RaiseFromForeignStack:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfw
        movw    %ss, %cs:RaiseSS
        movl    %esp, %cs:RaiseESP
        movw    $ForeignStack, %bx
        shrw    $4, %bx
        movw    %cs, %ax
        addw    %bx, %ax
        cli
        movw    %ax, %ss
        movl    $ForeignStackBytes, %esp
        movl    %esp, %cs:CriticalIn+R_ESP
        movw    %ss, %cs:CriticalIn+R_SS
        pushw   %cs:CriticalIn+R_FLAGS
        popfw
        movl    %cs:CriticalIn+R_EAX, %eax
        movl    %cs:CriticalIn+R_EBX, %ebx
        movl    %cs:CriticalIn+R_ECX, %ecx
        movl    %cs:CriticalIn+R_EDX, %edx
        movl    %cs:CriticalIn+R_ESI, %esi
        movl    %cs:CriticalIn+R_EDI, %edi
        movl    %cs:CriticalIn+R_EBP, %ebp
        movw    %cs:CriticalIn+R_ES, %es
        movw    %cs:CriticalIn+R_FS, %fs
        movw    %cs:CriticalIn+R_GS, %gs
        movw    %cs:CriticalIn+R_DS, %ds
        int     $0x24
        pushfw
        popw    %cs:CriticalOut+R_FLAGS
        movl    %eax, %cs:CriticalOut+R_EAX
        movl    %ebx, %cs:CriticalOut+R_EBX
        movl    %ecx, %cs:CriticalOut+R_ECX
        movl    %edx, %cs:CriticalOut+R_EDX
        movl    %esi, %cs:CriticalOut+R_ESI
        movl    %edi, %cs:CriticalOut+R_EDI
        movl    %ebp, %cs:CriticalOut+R_EBP
        movl    %esp, %cs:CriticalOut+R_ESP
        movw    %ds, %cs:CriticalOut+R_DS
        movw    %es, %cs:CriticalOut+R_ES
        movw    %fs, %cs:CriticalOut+R_FS
        movw    %gs, %cs:CriticalOut+R_GS
        movw    %ss, %cs:CriticalOut+R_SS
        incw    %cs:CriticalErrorsRaised
        // the answer, and that the call came back, in the BIOS's inter-application area
        movw    $0x40, %ax
        movw    %ax, %ds
        movb    %cs:CriticalOut+R_EAX, %al
        movb    %al, 0xF0
        movb    $0x5A, 0xF1
        cli
        movw    %cs:RaiseSS, %ss
        movl    %cs:RaiseESP, %esp
        popfw
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        ret

// ---------------------------------------------------------------------------------------
// void FakeDosEntry();  interrupt routine: a DOS call during which DOS meets a critical
// error: raises it from DOS's stack and returns (IRET) with every register as it came.
        .globl FakeDosEntry
FakeDosEntry:
        call    RaiseFromForeignStack
        iret

// void OpenFilterEntry();  interrupt routine for INT 21h: the first open (3Dh) of a file
// whose full path has at least OpenFilterDepth backslashes, while OpenFilterArmed is set,
// meets a critical error first; the answer fail fails the open (CF set, AX = 83), any other
// answer lets DOS open the file. A path from the root ("\..." or "X:...") counts its own
// backslashes; a name relative to the current directory those of the directory's full path
// (function 47h) in front of its own. Every other call goes to OpenFilterNext.
        .globl OpenFilterEntry
OpenFilterEntry:
        cmpb    $OpenCall, %ah
        jne     3f
        cmpb    $0, %cs:OpenFilterArmed
        je      3f
        pushw   %si
        pushw   %cx
        pushw   %ax
        pushw   %dx
        pushfw
        cld
        xorw    %cx, %cx
        movw    %dx, %si
        cmpb    $0x5C, (%si)
        je      1f
        cmpb    $0x3A, 1(%si)
        je      1f
        call    CurrentDirBackslashes
1:      lodsb
        testb   %al, %al
        jz      2f
        cmpb    $0x5C, %al
        jne     1b
        incw    %cx
        jmp     1b
2:      popfw
        popw    %dx
        cmpw    %cs:OpenFilterDepth, %cx
        popw    %ax
        popw    %cx
        popw    %si
        jb      3f
        movb    $0, %cs:OpenFilterArmed
        call    RaiseFromForeignStack
        cmpb    $3, %cs:CriticalOut+R_EAX
        jne     3f
        movw    $FailOnCriticalError, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              // CF in the flags that IRET takes
        popw    %bp
        iret
3:      ljmpw   *%cs:OpenFilterNext

// CurrentDirBackslashes (near call from OpenFilterEntry): CX = the backslashes of the full
// path of a name in the current directory of the current drive, its own not counted: the
// root's, and one per directory below it ("C:\" 1, "C:\A\B\" 3), from function 47h made
// straight to OpenFilterNext. AX, DX and the flags are changed; SI and DS are kept.
CurrentDirBackslashes:
        pushw   %si
        pushw   %ds
        pushw   %cs
        popw    %ds
        movw    $CurrentDirText, %si
        movb    $0, %dl
        movb    $0x47, %ah
        pushfw
        lcallw  *%cs:OpenFilterNext
        movw    $CurrentDirText, %si
        movw    $1, %cx
        cmpb    $0, (%si)
        je      2f
        incw    %cx
1:      lodsb
        testb   %al, %al
        jz      2f
        cmpb    $0x5C, %al
        jne     1b
        incw    %cx
        jmp     1b
2:      popw    %ds
        popw    %si
        ret

// void CutFilterEntry();  interrupt routine for INT 21h: the first write of 0 bytes (40h with
// CX = 0, a cut) while CutFilterArmed is set meets a critical error with CriticalIn first; the
// answer fail fails the write (CF set, AX = 83), any other answer lets DOS make it. Every
// commit (68h) is counted in CommitsSeen. Every call goes on to CutFilterNext otherwise.
        .globl CutFilterEntry
CutFilterEntry:
        cmpb    $CommitCall, %ah
        jne     1f
        incw    %cs:CommitsSeen
        jmp     3f
1:      cmpb    $WriteCall, %ah
        jne     3f
        jcxz    2f
        jmp     3f
2:      cmpb    $0, %cs:CutFilterArmed
        je      3f
        movb    $0, %cs:CutFilterArmed
        call    RaiseFromForeignStack
        cmpb    $3, %cs:CriticalOut+R_EAX
        jne     3f
        movw    $FailOnCriticalError, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              // CF in the flags that IRET takes
        popw    %bp
        iret
3:      ljmpw   *%cs:CutFilterNext

// void KeyWatchEntry();  interrupt routine for INT 16h: at a key read (functions 00h and
// 10h) copies the 160 bytes of the bottom row (the row in the BIOS byte 0040:0084, colour
// text memory) into WatchedRow and counts the read; then goes on to KeyWatchNext.
        .globl KeyWatchEntry
KeyWatchEntry:
        cmpb    $0x00, %ah
        je      1f
        cmpb    $0x10, %ah
        jne     2f
1:      pushw   %ds
        pushw   %es
        pushw   %si
        pushw   %di
        pushw   %cx
        pushw   %ax
        pushfw
        cld
        movw    $0x40, %ax
        movw    %ax, %ds
        movb    0x84, %al
        movb    $160, %cl
        mulb    %cl
        movw    %ax, %si
        movw    $0xB800, %ax
        movw    %ax, %ds
        movw    %cs, %ax
        movw    %ax, %es
        movw    $WatchedRow, %di
        movw    $80, %cx
        rep movsw
        incw    %cs:KeyReadsWatched
        popfw
        popw    %ax
        popw    %cx
        popw    %di
        popw    %si
        popw    %es
        popw    %ds
2:      ljmpw   *%cs:KeyWatchNext

        .data
        .globl CriticalIn, CriticalOut, CriticalErrorsRaised, OpenFilterArmed, OpenFilterDepth
        .globl OpenFilterNext, KeyWatchNext, WatchedRow, KeyReadsWatched
        .globl CutFilterNext, CutFilterArmed, CommitsSeen
        .p2align 2
CriticalIn:     .fill 44, 1, 0
CriticalOut:    .fill 44, 1, 0
RaiseESP:       .long 0
RaiseSS:        .word 0
CriticalErrorsRaised: .word 0
OpenFilterDepth: .word 0
OpenFilterNext: .long 0
KeyWatchNext:   .long 0
KeyReadsWatched: .word 0
CutFilterNext:  .long 0
CommitsSeen:    .word 0
OpenFilterArmed: .byte 0
CutFilterArmed: .byte 0
        .p2align 1
WatchedRow:     .fill 160, 1, 0
CurrentDirText: .fill 128, 1, 0     // function 47h's answer (DOSBox gives up to 78 characters)

        .bss
        .p2align 4
ForeignStack:   .fill ForeignStackBytes, 1, 0

        .section .note.GNU-stack, "", @progbits
