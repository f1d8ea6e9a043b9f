// WALKOPEN.EXE's filter on interrupt 21h (tests/dos/programs/walkopen.cpp): it watches how
// the walk names files and directories to DOS, and makes DOS refuse the changes of directory
// that a critical error answered fail would refuse.
#undef i386
        .code16
        .arch i386

OpenCall = 0x3D
ChangeDirCall = 0x3B
FindFirstCall = 0x4E
FailOnCriticalError = 83

        .text
// void WalkFilterEntry();  interrupt routine for INT 21h. From the first find first of "*.*"
// on (the walk's first listing), every open (3Dh) is counted in WalkOpens, and in
// WalkOpensByPath when its text holds a backslash or a colon (a path, not a name in the
// current directory). While WalkFailUp is set, the first change of directory to ".." fails;
// after it, while WalkFailBack is set, the first change of directory whose text holds a
// backslash or a colon fails too. A change that fails returns CF set and AX = 83, and is
// counted in WalkChangesFailed. Every other call goes to WalkFilterNext as it came.
        .globl WalkFilterEntry
WalkFilterEntry:
        pushw   %si
        pushw   %ax
        pushfw
        cld
        movw    %dx, %si
        cmpb    $FindFirstCall, %ah
        je      WalkFindFirst
        cmpb    $0, %cs:WalkSeen
        je      WalkOn
        cmpb    $OpenCall, %ah
        je      WalkOpen
        cmpb    $ChangeDirCall, %ah
        je      WalkChange
WalkOn:
        popfw
        popw    %ax
        popw    %si
        ljmpw   *%cs:WalkFilterNext
WalkFindFirst:
        cmpw    $0x2E2A, (%si)          // "*."
        jne     WalkOn
        cmpw    $0x002A, 2(%si)         // "*" and the zero
        jne     WalkOn
        movb    $1, %cs:WalkSeen
        jmp     WalkOn
WalkOpen:
        incw    %cs:WalkOpens
        call    PathMarked
        jnc     WalkOn
        incw    %cs:WalkOpensByPath
        jmp     WalkOn
WalkChange:
        cmpw    $0x2E2E, (%si)          // ".."
        jne     1f
        cmpb    $0, 2(%si)
        jne     1f
        cmpb    $0, %cs:WalkFailUp
        je      WalkOn
        movb    $0, %cs:WalkFailUp
        movb    $1, %cs:WalkUpFailed
        jmp     WalkFail
1:      cmpb    $0, %cs:WalkUpFailed
        je      WalkOn
        cmpb    $0, %cs:WalkFailBack
        je      WalkOn
        call    PathMarked
        jnc     WalkOn
        movb    $0, %cs:WalkFailBack
WalkFail:
        incw    %cs:WalkChangesFailed
        popfw
        popw    %ax
        popw    %si
        movw    $FailOnCriticalError, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              // CF in the flags that IRET takes
        popw    %bp
        iret

// PathMarked (near call): CF set when the zero-terminated text at DS:SI holds a backslash or
// a colon; AX and SI are kept.
PathMarked:
        pushw   %si
        pushw   %ax
1:      lodsb
        testb   %al, %al
        jz      3f
        cmpb    $0x5C, %al
        je      2f
        cmpb    $0x3A, %al
        jne     1b
2:      stc
        jmp     4f
3:      clc
4:      popw    %ax
        popw    %si
        ret

        .data
        .globl WalkFilterNext, WalkOpens, WalkOpensByPath, WalkChangesFailed, WalkFailUp, WalkFailBack
        .p2align 2
WalkFilterNext:    .long 0
WalkOpens:         .word 0
WalkOpensByPath:   .word 0
WalkChangesFailed: .word 0
WalkFailUp:        .byte 0
WalkFailBack:      .byte 0
WalkUpFailed:      .byte 0
WalkSeen:          .byte 0

        .section .note.GNU-stack, "", @progbits
