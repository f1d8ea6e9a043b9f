// The screen's part of the DOS console (platform/dos/console.cpp): a text as the teletype shows
// it, stored into text video memory from the cursor of the BIOS data area on, the clear to
// the end of the cursor's row, and the two with a CR after them in one call (the walk's progress
// line). Called from g++ -m16 code with the arguments in EAX and EDX (-mregparm=3) and a
// 32-bit return address; EBX, ESI, EDI, EBP, DS, ES and DF are as before on return.
//
// The console's screen state (ScreenState, laid out as struct ScreenState of console.cpp):
// the shape of the screen, the cursor as the console left it and the hardware cursor as it set
// it, and what it knows of one row: from its start on the row holds ScreenShadow[0] to
// ScreenShadow[KnownEnd - 1] in KnownAttribute, and blanks after them when TailBlank. A cell
// that already holds its character in the attribute is not stored again, so that a progress
// line that follows one of the same directory stores only the characters that differ.
#undef i386
        .code16
        .arch i386

StateSegment = 0        // word: the video segment
StatePageStart = 2      // word: offset of the active page
StateCursorWord = 4     // word: offset of the page's cursor in the BIOS data area
StatePage = 6
StateColumns = 7
StateRows = 8
StateLeftColumn = 9     // then StateLeftRow: the cursor as a word, column in the low byte
StateLeftRow = 10
StateHardColumn = 11
StateHardRow = 12
StateKnownRow = 13
StateKnownEnd = 14
StateKnownAttribute = 15
StateTailBlank = 16
StateLineEnd = 17       // set when the text held a CR or LF
NoRow = 0xFF
BiosDataSegment = 0x40

        .text
// void ScreenText(const char* chars, uint8_t length): the characters with the teletype's CR,
// LF, BS, BEL, wrap and scroll (INT 10h 06h, the new line blank in the attribute), the cursor
// read from and put back into the BIOS data area, and after a CR or LF the hardware cursor
// too (INT 10h 02h), unless it stands there already. A cursor found other than the console
// left it was moved by someone else: nothing known of the row or the hardware cursor holds
// then.
        .globl ScreenText
ScreenText:
        xorw    %cx, %cx
TextOrProgress:                         // CX 0: ScreenText, else ScreenProgress
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %cx
        call    TextRun
        popw    %cx
        jcxz    TextDone
        call    ClearFrom
        movb    $0, %dl                 // the CR
        movb    $1, ScreenState+StateLineEnd
        jmp     TextDone

// void ScreenProgress(const char* chars, uint8_t length): a progress line in one pass: the
// text as ScreenText shows it, the blanks of ScreenClear from where it ends, and a CR, with
// the cursor and the hardware cursor as those three calls leave them.
        .globl ScreenProgress
ScreenProgress:
        movw    $1, %cx
        jmp     TextOrProgress

// TextRun (near call): the text at AX of length DL from the cursor of the BIOS data area on,
// as the teletype shows it; DX the cursor after it (DL column, DH row), StateLineEnd set when
// the text held a CR or LF.
TextRun:
        movw    %ax, %si
        movzbw  %dl, %bp
        addw    %si, %bp                // the end of the text
        movb    $0, ScreenState+StateLineEnd
        pushw   $BiosDataSegment
        popw    %fs
        movw    ScreenState+StateCursorWord, %bx
        movw    %fs:(%bx), %dx          // DL column, DH row
        cmpw    ScreenState+StateLeftColumn, %dx
        je      TextNext
        movb    $NoRow, ScreenState+StateKnownRow
        movb    $NoRow, ScreenState+StateHardRow
TextNext:
        cmpw    %bp, %si
        jae     TextRunEnd
        movb    (%si), %al
        cmpb    $0x0D, %al
        je      TextReturn
        cmpb    $0x0A, %al
        je      TextLineFeed
        cmpb    $0x08, %al
        je      TextBackspace
        cmpb    $0x07, %al
        je      TextBell
        call    PutRun
        jmp     TextNext
TextReturn:
        movb    $0, %dl
TextLineEnd:
        movb    $1, ScreenState+StateLineEnd
TextSkip:
        incw    %si
        jmp     TextNext
TextLineFeed:
        call    NextRow
        jmp     TextLineEnd
TextBackspace:
        testb   %dl, %dl
        jz      TextSkip
        decb    %dl
        jmp     TextSkip
TextBell:
        movw    $0x0E07, %ax            // the teletype sounds it
        movb    ScreenState+StatePage, %bh
        xorb    %bl, %bl
        call    VideoCall
        jmp     TextSkip
TextRunEnd:
        ret
// The cursor DX into the BIOS data area, and after a line end the hardware cursor too; the
// registers that ScreenText and ScreenProgress saved back, and their return.
TextDone:
        pushw   $BiosDataSegment
        popw    %fs
        movw    ScreenState+StateCursorWord, %bx
        movw    %dx, %fs:(%bx)
        movw    %dx, ScreenState+StateLeftColumn
        cmpb    $0, ScreenState+StateLineEnd
        je      TextReturnToCaller
        cmpw    ScreenState+StateHardColumn, %dx
        je      TextReturnToCaller
        movw    %dx, ScreenState+StateHardColumn    // the hardware cursor follows a line end
        movw    $0x0200, %ax
        movb    ScreenState+StatePage, %bh
        call    VideoCall
TextReturnToCaller:
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// INT 10h with AX, BX, CX and DX; DX, SI, DI, BP, DS and ES kept (some BIOSes change BP and
// DS in a scroll).
VideoCall:
        pushw   %ds
        pushw   %es
        pushw   %si
        pushw   %di
        pushw   %bp
        pushw   %dx
        int     $0x10
        popw    %dx
        popw    %bp
        popw    %di
        popw    %si
        popw    %es
        popw    %ds
        ret

// The cursor's row DH one down, or the screen one line up at its last row.
NextRow:
        movb    ScreenState+StateRows, %al
        decb    %al
        cmpb    %al, %dh
        jae     NextRowScroll
        incb    %dh
        ret
NextRowScroll:
        pushw   %dx
        movb    %al, %dh
        movb    ScreenState+StateColumns, %dl
        decb    %dl
        movw    $0x0601, %ax
        movb    ScreenAttribute, %bh
        xorw    %cx, %cx
        call    VideoCall
        popw    %dx
        movb    $NoRow, ScreenState+StateKnownRow
        ret

// The run of characters at SI that are none of CR, LF, BS and BEL (the first is none), up to
// the end of the row and of the text (BP), into the cells from column DL of row DH on; SI and
// the cursor follow. The characters that the known cells hold already are compared with
// them first (four at a time) and not stored; only the others are looked at and stored one by
// one.
PutRun:
        movb    ScreenState+StateColumns, %cl
        subb    %dl, %cl
        ja      1f
        movb    $1, %cl                 // a cursor past the row's end: one cell there, then the wrap
1:      xorb    %ch, %ch
        movw    %bp, %ax
        subw    %si, %ax
        cmpw    %ax, %cx
        jbe     2f
        movw    %ax, %cx                // CX: the characters that may go on this row
2:      xorw    %bx, %bx                // BX: the characters that the cells hold already
        cmpb    ScreenState+StateKnownRow, %dh
        jne     RunUnknown
        movb    ScreenAttribute, %al
        cmpb    ScreenState+StateKnownAttribute, %al
        jne     RunForget
        cmpb    ScreenState+StateKnownEnd, %dl
        jbe     RunKnown
RunForget:
        movb    $NoRow, ScreenState+StateKnownRow
RunUnknown:
        testb   %dl, %dl
        jnz     RunScan
        movb    %dh, ScreenState+StateKnownRow      // a row written from its start
        movb    ScreenAttribute, %al
        movb    %al, ScreenState+StateKnownAttribute
        movb    $0, ScreenState+StateKnownEnd
        movb    $0, ScreenState+StateTailBlank
        jmp     RunScan
RunKnown:
        movb    ScreenState+StateKnownEnd, %bl
        subb    %dl, %bl
        cmpw    %cx, %bx
        jbe     3f
        movw    %cx, %bx
3:      testw   %bx, %bx
        jz      RunScan
        pushw   %cx
        pushw   %si
        movzbw  %dl, %di
        addw    $ScreenShadow, %di
        movw    %bx, %cx                // four bytes at a time, then the rest
        shrw    $2, %cx
        repe cmpsl
        jne     41f
        movw    %bx, %cx
        andw    $3, %cx
        repe cmpsb
        je      43f                     // all of them the same
        jmp     42f
41:     subw    $4, %si                 // the four that differ, one by one
        subw    $4, %di
        movw    $4, %cx
        repe cmpsb
42:     leaw    -1(%di), %bx
        subw    $ScreenShadow, %bx
        movb    %dl, %al
        xorb    %ah, %ah
        subw    %ax, %bx                // the characters before the one that differs
43:     popw    %si
        popw    %cx
RunScan:
        movb    %dh, %al                // DI: the cell of the first character that differs
        mulb    ScreenState+StateColumns
        movzbw  %dl, %di
        addw    %ax, %di
        addw    %bx, %di
        shlw    $1, %di
        addw    ScreenState+StatePageStart, %di
        pushw   %si                     // the start of the run
        addw    %bx, %si
        subw    %bx, %cx
        jz      RunStored
        movb    ScreenAttribute, %ah
        pushw   %es
        movw    ScreenState+StateSegment, %es
RunStore:                               // stored one by one until the room or a CR, LF, BS or BEL ends
        lodsb
        cmpb    $0x0D, %al
        jbe     RunMaybe
RunPut:
        stosw
        loop    RunStore
        jmp     RunStoreEnd
RunMaybe:
        je      RunSpecial
        cmpb    $0x0A, %al
        je      RunSpecial
        cmpb    $0x08, %al
        je      RunSpecial
        cmpb    $0x07, %al
        jne     RunPut
RunSpecial:
        decw    %si                     // not part of the run
RunStoreEnd:
        popw    %es
RunStored:
        popw    %ax
        movw    %si, %cx
        subw    %ax, %cx                // CX: the characters of the run
        cmpb    ScreenState+StateKnownRow, %dh
        jne     RunAdvance
        pushw   %si                     // the known row's shadow follows
        pushw   %cx
        movw    %ax, %si
        addw    %bx, %si
        movzbw  %dl, %di
        addw    %bx, %di
        addw    $ScreenShadow, %di
        subw    %bx, %cx
        rep movsb
        popw    %cx
        popw    %si
        movb    %dl, %al
        addb    %cl, %al
        cmpb    ScreenState+StateKnownEnd, %al
        jbe     RunAdvance
        movb    %al, ScreenState+StateKnownEnd
RunAdvance:
        addb    %cl, %dl
        cmpb    ScreenState+StateColumns, %dl
        jb      1f
        movb    $0, %dl
        call    NextRow
1:      ret

// void ScreenClear(): blanks in the attribute from the cursor of the BIOS data area to the end
// of its row, but over the cells of the known row that hold blanks in the attribute already.
        .globl ScreenClear
ScreenClear:
        pushl   %ebx
        pushl   %edi
        pushw   $BiosDataSegment
        popw    %fs
        movw    ScreenState+StateCursorWord, %bx
        movw    %fs:(%bx), %dx          // DL column, DH row
        cmpw    ScreenState+StateLeftColumn, %dx
        je      1f
        movb    $NoRow, ScreenState+StateKnownRow
        movb    $NoRow, ScreenState+StateHardRow
1:      call    ClearFrom
        popl    %edi
        popl    %ebx
        retl

// ClearFrom (near call): the blanks of ScreenClear from the cursor DX (DL column, DH row),
// which stays; AX, CX and DI are changed.
ClearFrom:
        movb    ScreenState+StateColumns, %cl   // CL: the end of the blanks
        cmpb    %cl, %dl
        jae     ClearDone
        cmpb    ScreenState+StateKnownRow, %dh
        jne     ClearUnknown
        movb    ScreenAttribute, %al
        cmpb    ScreenState+StateKnownAttribute, %al
        jne     ClearForget
        cmpb    ScreenState+StateKnownEnd, %dl
        jbe     ClearKnown
ClearForget:
        movb    $NoRow, ScreenState+StateKnownRow
ClearUnknown:
        testb   %dl, %dl
        jnz     ClearStore
        movb    %dh, ScreenState+StateKnownRow      // a row cleared from its start
        movb    ScreenAttribute, %al
        movb    %al, ScreenState+StateKnownAttribute
        movb    $0, ScreenState+StateTailBlank
ClearKnown:
        cmpb    $0, ScreenState+StateTailBlank
        je      2f
        movb    ScreenState+StateKnownEnd, %al
        cmpb    %cl, %al
        jae     2f
        movb    %al, %cl
2:      movb    %dl, ScreenState+StateKnownEnd
        movb    $1, ScreenState+StateTailBlank
ClearStore:
        subb    %dl, %cl
        jbe     ClearDone
        xorb    %ch, %ch
        movb    %dh, %al
        mulb    ScreenState+StateColumns
        movzbw  %dl, %di
        addw    %ax, %di
        shlw    $1, %di
        addw    ScreenState+StatePageStart, %di
        movb    $' ', %al
        movb    ScreenAttribute, %ah
        pushw   %es
        movw    ScreenState+StateSegment, %es
        rep stosw
        popw    %es
ClearDone:
        ret

        .data
        .globl ScreenAttribute
ScreenAttribute:
        .byte   0x07

        .bss
        .globl ScreenState
ScreenState:
        .skip   18
        .globl ScreenShadow
ScreenShadow:
        .skip   256

        .section .note.GNU-stack, "", @progbits
