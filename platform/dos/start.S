// Start-up, software interrupt gateway and interrupt entries of the DOS build (tiny model:
// CS = DS = ES = SS = the PSP segment). Sections: the image descriptor and start-up code,
// the gateway IntrCall, the interrupt entries and their common body.
// C++ code here is g++ -m16 code: it calls with 32-bit return addresses (calll/retl), passes
// arguments as 32-bit stack slots, and needs ESP with a zero top half and DF clear.
#undef i386
        .code16

// Bytes of the main stack that an interrupt entry leaves untouched below the gateway's
// stack pointer, for what DOS pushes on the caller's stack before it switches to its own.
InterruptStackMargin = 256
// The word the start-up paints over the stack, for the high-water mark.
StackPaintWord = 0x5AA5

// ---------------------------------------------------------------------------------------
// Image descriptor and start-up. The image starts at offset 100h; the first two bytes jump
// over a descriptor that tools/mkexe reads: "KK", the initial stack pointer, the end of the
// program's memory (image, BSS, heap, stack).
        .section .startup, "ax"
        .globl _start
_start:
        .byte 0xEB, 0x06                // jmp short StartupBegin
        .ascii "KK"
        .word _stack_top
        .word _memory_end

        .arch i8086
// Until the processor is known to be an 80386, only 8086 instructions.
StartupBegin:
        cld
        pushf
        pop     %ax
        mov     %ax, %cx                // the flags as DOS gave them
        and     $0x0FFF, %ax            // try to clear bits 12-15
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      ProcessorRefused        // 8086/80186: bits 12-15 always read 1
        mov     %cx, %ax
        or      $0x7000, %ax            // try to set IOPL and NT
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jz      ProcessorRefused        // 80286 in real mode: bits 12-14 always read 0
        jmp     ProcessorAccepted
ProcessorRefused:
        push    %cx
        popf
        mov     %cs, %ax
        mov     %ax, %ds
        mov     $ProcessorRefusal, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21
ProcessorRefusal:
        .ascii "K-Korvu needs an 80386 or later processor.\r\n$"

        .arch i386
ProcessorAccepted:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movl    $_stack_top, %esp
        sti
        // zero the BSS
        movw    $_bss_start, %di
        movw    $_bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        // paint the stack below the few bytes in use
        movw    $_stack_bottom, %di
        movw    %sp, %cx
        subw    $16, %cx
        subw    %di, %cx
        shrw    $1, %cx
        movw    $StackPaintWord, %ax
        rep stosw
        calll   DosMachineStart         // never returns
1:      hlt
        jmp     1b

// ---------------------------------------------------------------------------------------
// void IntrCall(uint32_t number, Registers* regs);
// Enters interrupt `number` through the vector installed now (pushf + far call), with AX..ES
// and the arithmetic flags and DF from *regs (DS or ES 0: our segment), and stores the
// registers and flags as the handler left them back into *regs. Every 32-bit register, the
// segment registers and the stack are as before on return. Not re-entered except from an
// interrupt entry, which keeps IntrSavedSP for the caller.
        .text
        .globl IntrCall
IntrCall:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        cld
        movzbw  44(%esp), %bx           // number
        movw    48(%esp), %si           // regs
        shlw    $2, %bx
        xorw    %ax, %ax
        movw    %ax, %fs
        movl    %fs:(%bx), %eax         // the vector: offset, then segment
        movl    %eax, IntrTarget
        pushw   %si
        movw    %sp, IntrSavedSP
        // flags image for the handler's IRET: the caller's arithmetic flags and DF, our IF
        pushfw
        popw    %ax
        andw    $0x0200, %ax
        movw    18(%si), %dx
        andw    $0x0CD5, %dx
        orw     %dx, %ax
        pushw   %ax                     // the image the handler's IRET takes
        pushw   %ax                     // the flags the handler starts with
        movw    16(%si), %ax            // ES
        testw   %ax, %ax
        jnz     1f
        movw    %cs, %ax
1:      movw    %ax, %es
        movw    14(%si), %ax            // DS
        testw   %ax, %ax
        jnz     2f
        movw    %cs, %ax
2:      pushw   %ax
        pushw   10(%si)                 // SI
        movw    0(%si), %ax
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        movw    8(%si), %bp
        movw    12(%si), %di
        popw    %si
        popw    %ds
        popfw
        cli                             // entered as by INT: interrupts off
        lcallw  *%cs:IntrTarget
        // the handler's registers; SS:SP as the handler returned, put back from IntrSavedSP
        pushfw
        popw    %cs:IntrOutFlags
        movw    %ds, %cs:IntrOutDS
        movw    %ax, %cs:IntrOutAX
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movzwl  IntrSavedSP, %esp
        pushw   %si
        movw    2(%esp), %si            // regs
        movw    %bx, 2(%si)
        movw    %cx, 4(%si)
        movw    %dx, 6(%si)
        movw    %bp, 8(%si)
        popw    10(%si)
        movw    %di, 12(%si)
        movw    %es, 16(%si)
        movw    IntrOutAX, %ax
        movw    %ax, 0(%si)
        movw    IntrOutDS, %ax
        movw    %ax, 14(%si)
        movw    IntrOutFlags, %ax
        movw    %ax, 18(%si)
        popw    %si
        cld
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        retl

// void DosCallShort(Registers* regs);  (regparm: regs in EAX)
// IntrCall for interrupt 21h with AX, BX, CX and DX from *regs, SI, DI and BP 0, DS and ES
// our segment and no arithmetic flag or DF set (the calls of DosCallWith in dosservices.cpp),
// at a fraction of its work: only AX, BX, CX, DX and the flags as the handler left them are
// stored back into *regs. Every 32-bit register, the segment registers and the stack are as
// before on return; IntrSavedSP as IntrCall keeps it.
        .globl DosCallShort
DosCallShort:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %ax, %si                // regs
        xorw    %ax, %ax
        movw    %ax, %fs                // the vector table, for the call
        pushw   %si
        movw    %sp, IntrSavedSP
        pushfw                          // the image the handler's IRET takes: our IF alone
        popw    %ax
        andw    $0x0200, %ax
        pushw   %ax
        movw    0(%si), %ax
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        xorw    %si, %si
        xorw    %di, %di
        xorw    %bp, %bp
        cli                             // entered as by INT: interrupts off
        lcallw  *%fs:0x84               // the vector of interrupt 21h installed now
        pushfw
        popw    %cs:IntrOutFlags
        movw    %ax, %cs:IntrOutAX
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movzwl  IntrSavedSP, %esp
        popw    %si                     // regs
        movw    IntrOutAX, %ax
        movw    %ax, 0(%si)
        movw    %bx, 2(%si)
        movw    %cx, 4(%si)
        movw    %dx, 6(%si)
        movw    IntrOutFlags, %ax
        movw    %ax, 18(%si)
        cld
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        retl

// ---------------------------------------------------------------------------------------
// Interrupt entries. Each saves every register and jumps to the common body with the C++
// routine in ESI:
//   extern "C" void Routine(Registers* frame, uint32_t ip, uint32_t cs);
// ip and cs: the interrupted code's address from the IRET frame.
        .globl Int24Entry, Int23Entry, Int1BEntry, Int00Entry
Int24Entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    $CriticalErrorDispatch, %esi
        jmp     InterruptEntryBody
Int23Entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    $ControlCDispatch, %esi
        jmp     InterruptEntryBody
Int1BEntry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    $ControlBreakDispatch, %esi
        jmp     InterruptEntryBody
Int00Entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    $DivideErrorDispatch, %esi
        jmp     InterruptEntryBody

// The saved area on the interrupted stack, from BP (= SP after the pushes):
//   +0 GS  +2 FS  +4 ES  +6 DS
//   +8 EDI  +12 ESI  +16 EBP  +20 ESP  +24 EBX  +28 EDX  +32 ECX  +36 EAX   (PUSHAL)
//   +40 IP  +42 CS  +44 FLAGS                                              (the interrupt)
// The Registers frame is built on our stack in the field order of platform/interrupts.h
// (AX at the lowest address, Flags at the highest), so the pushes go Flags first, AX last.
// An entry from our own stack (SS = our segment) stays on it; an entry from a foreign stack
// (DOS's, a BIOS's) moves to our stack below the point where the main flow's gateway call
// stands, or to its top when no gateway call was made.
InterruptEntryBody:
        movw    %sp, %bp
        movw    %ss, %dx
        movl    %esp, %edi              // the interrupted stack pointer, all 32 bits
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %dx, %fs
        cld
        cmpw    %ax, %dx
        je      2f
        movw    IntrSavedSP, %cx
        testw   %cx, %cx
        jnz     1f
        movw    $_stack_top, %cx
1:      subw    $InterruptStackMargin, %cx
        movw    %ax, %ss
        movzwl  %cx, %esp
        jmp     3f
2:      movzwl  %sp, %esp
3:      pushw   %dx                     // interrupted SS
        pushl   %edi                    // interrupted ESP
        pushw   IntrSavedSP             // the gateway's record, put back on the way out
        pushw   %fs:44(%bp)             // Flags
        pushw   %fs:4(%bp)              // ES
        pushw   %fs:6(%bp)              // DS
        pushw   %fs:8(%bp)              // DI
        pushw   %fs:12(%bp)             // SI
        pushw   %fs:16(%bp)             // BP
        pushw   %fs:28(%bp)             // DX
        pushw   %fs:32(%bp)             // CX
        pushw   %fs:24(%bp)             // BX
        pushw   %fs:36(%bp)             // AX
        movzwl  %sp, %ebx               // the frame
        movzwl  %fs:42(%bp), %eax
        pushl   %eax                    // cs
        movzwl  %fs:40(%bp), %eax
        pushl   %eax                    // ip
        pushl   %ebx                    // frame
        calll   *%esi
        addl    $12, %esp
        // FS may have been used by the routine: reload the interrupted SS (above the frame
        // of ten words: IntrSavedSP at 20, ESP at 22, SS at 26)
        movw    26(%esp), %dx
        movw    %dx, %fs
        popw    %fs:36(%bp)             // AX
        popw    %fs:24(%bp)             // BX
        popw    %fs:32(%bp)             // CX
        popw    %fs:28(%bp)             // DX
        popw    %fs:16(%bp)             // BP
        popw    %fs:12(%bp)             // SI
        popw    %fs:8(%bp)              // DI
        popw    %fs:6(%bp)              // DS
        popw    %fs:4(%bp)              // ES
        popw    %fs:44(%bp)             // Flags
        popw    IntrSavedSP
        popl    %ecx
        popw    %dx
        movw    %dx, %ss
        movl    %ecx, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret

// ---------------------------------------------------------------------------------------
// void Int22Entry();  (far; reached by a jump, not a call)
// The PSP's terminate address: DOS comes here after it has ended the program (freed its
// memory, closed its handles, made the parent's PSP current and put the parent's stack
// back). The registers and stack DOS handed over are kept on the parent's stack; our own
// stack (still intact: nothing has been allocated since) is taken from its top for
// DosTerminateDispatch; then everything goes back and the jump goes on to DOS's own
// terminate address, as if the entry had not been there.
        .text
        .globl Int22Entry
Int22Entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfw
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, TerminateSS
        movl    %esp, TerminateESP
        cli
        movw    %ax, %ss
        movl    $_stack_top, %esp
        sti
        cld
        calll   DosTerminateDispatch
        cli
        movw    TerminateSS, %dx
        movl    TerminateESP, %ecx
        movw    %dx, %ss
        movl    %ecx, %esp
        popfw
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        ljmpw   *%cs:OriginalTerminateAddress

// ---------------------------------------------------------------------------------------
// uint32_t CatchPointSet(CatchPoint* point);      (returns twice)
// [[noreturn]] void CatchPointResume(CatchPoint* point);
// CatchPoint: EBX, ESI, EDI, EBP, ESP after the return, the return address (six dwords).
// CatchPointSet records its caller's state and returns 0; CatchPointResume, called further
// down on the same stack while that caller is still running, puts the state back and
// returns from CatchPointSet again, with 1.
        .globl CatchPointSet, CatchPointResume
CatchPointSet:
        movzwl  4(%esp), %eax
        movl    %ebx, 0(%eax)
        movl    %esi, 4(%eax)
        movl    %edi, 8(%eax)
        movl    %ebp, 12(%eax)
        leal    4(%esp), %ecx
        movl    %ecx, 16(%eax)
        movl    (%esp), %ecx
        movl    %ecx, 20(%eax)
        xorl    %eax, %eax
        retl
CatchPointResume:
        movzwl  4(%esp), %eax
        movl    0(%eax), %ebx
        movl    4(%eax), %esi
        movl    8(%eax), %edi
        movl    12(%eax), %ebp
        movl    20(%eax), %ecx
        movl    16(%eax), %esp
        movl    $1, %eax
        jmpl    *%ecx

        .data
        .globl IntrSavedSP
        .p2align 1
IntrSavedSP:    .word 0                 // SP of the main flow inside IntrCall, 0 before the first
IntrTarget:     .long 0                 // far address being called
IntrOutAX:      .word 0
IntrOutDS:      .word 0
IntrOutFlags:   .word 0
TerminateSS:    .word 0                 // the stack DOS handed over at Int22Entry
        .p2align 2
TerminateESP:   .long 0

        .section .note.GNU-stack, "", @progbits
