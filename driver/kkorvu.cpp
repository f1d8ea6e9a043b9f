// K-Korvu's driver: the start-up steps in their order, the title, the help screen or the
// scan run (memory and generic tests, the move to the scan root, the options, the walk, the
// statistics, the return to the start directory), and the exit codes.
#include "driver/kkorvu.h"

#include "console/colours.h"
#include "console/textutil.h"
#include "criterr/criterr.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/helptexts.h"
#include "platform/mouse.h"
#include "platform/report.h"
#include "platform/scanplace.h"
#include "platform/sharing.h"
#include "residenttest/memorycheck.h"
#include "scan/runstate.h"
#include "scan/walk.h"

static const uint8_t NormalEndExitCode = 0;
// A place to scan that cannot be made current, or a command line that is not a place and
// options: nothing is walked. A walk of the current directory in its stead would let -d or
// -r change files in a place the user never named.
static const uint8_t CannotScanExitCode = 2;
static const char HelpMark = '?';

static const char ProgramTitle[] = "Korvu Virus Detector and Remover \xFE Version 1.11";
static const char RightsNotice[] = "Copyright (c) the K-Korvu authors. One source, built for DOS and for Linux.";

static const char CreditsNotice[] = "\xFE Thanks to its first author, who wrote the first version of the cleaner.";
static const char NoText[] = "";

// The help screen below the title block, line by line; an empty text is an empty line. The
// line after the seven parameter lines is the program's own: what the command line takes.
static const char* const HelpLines[] = {
    HomePageNotice,
    CreditsNotice,
    NoText,
    "Usage and parameters",
    NoText,
    "usage: K-Korvu drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] {-a(ll)}",
    NoText,
    "-? /?              Show this short help.",
    "Drive:  Drive:\\    Scanns recursivly the drive from the root directory.",
    "Drive:\\Path        Scanns recursivly the drive from the given directory.",
    ".                  Scanns recursivly the current directory.",
    "-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?",
    "-d /d              Deletes infected files. Undeleteable! No query is made!",
    "-r /r -k /k        Remove/kill the virus from the infected files. NO QUERY!",
    "Two options at most, one per argument: -r -a, not -ra.",
    NoText,
    "Detects und removes the following variants",
    NoText,
    "      \xFE Korvu.1644,  Korvu.1644.Gen-1",
    "      \xFE Korvu.1691",
    NoText,
    "Free of charge. All rights reserved. Use at your own risk!",
};
// How the lines of HelpLines are written: bit n set for line n written framed, or coloured;
// every other line plain (unchanged and ended, in the current colour, 7).
static const uint32_t FramedHelpLines = 1u << 3 | 1u << 16 | 1u << 21;
static const uint32_t ColouredHelpLines = 1u << 0 | 1u << 1 | 1u << 18 | 1u << 19;
static_assert(sizeof HelpLines / sizeof HelpLines[0] == 22, "the masks name the lines above");

static const char MemoryCheckPassed[] = "\xFE Memory check passed! Now scanning ";
static const char AllFilesLabel[] = "(All files)";
static const char ProgramFilesLabel[] = "(EXE, COM, OV?)";
static const char StatisticsTitle[] = "Statistics";
static const char FinishedTitle[] = "Scanning finished! Have a virus free time!";

// Option letters and what they set.
static const char RepairLetter = 'R';
static const char KillLetter = 'K';
static const char DeleteLetter = 'D';
static const char AllFilesLetter = 'A';

// Writes the text framed, in its colours.
static void WriteFramed(TextRef text) { WriteColoured(TitleFrame(text)); }

// Start-up steps 1 to 6, before anything of the program's own is written.
static void RunStartupSteps() {
    ConsoleInit();
    // The report for scripts (Linux program), as soon as the console can say it cannot be made.
    BeginReport();
    MouseProbe();
    StartupChecks();
    MouseSetup();
    InstallCriticalErrorHook();
    FileSharingSettings();
}

// An empty line, the framed title and the notice of rights and origin.
static void WriteTitle() {
    WriteLine();
    WriteFramed(ProgramTitle);
    WriteLineText(RightsNotice);
}

// The help screen, below the title block.
static void WriteHelpScreen() {
    for (uint8_t n = 0; n < sizeof HelpLines / sizeof HelpLines[0]; ++n) {
        uint32_t bit = static_cast<uint32_t>(1) << n;
        if (FramedHelpLines & bit)
            WriteFramed(HelpLines[n]);
        else if (ColouredHelpLines & bit)
            WriteColoured(HelpLines[n]);
        else
            WriteLineText(HelpLines[n]);
    }
}

bool HelpRequested() {
    if (ArgumentCount() == 0) return true;
    Text first = Argument(1);
    return first.Len >= 2 && first[1] == HelpMark;
}

// The words of the options as the help screen spells them, in lower case, each ended by a
// zero, the list by two. "?" is taken as an option word and sets nothing: help is asked for
// by argument 1 alone.
static const char OptionWords[] = "remove\0kill\0delete\0all\0?\0";

bool IsOption(TextRef argument) {
    // "-" and "/" are the two characters that read "/" with bit 1 set.
    if (argument.Len < 2 || (argument.Chars[0] | 2) != '/') return false;
    const char* end = argument.Chars + argument.Len;
    for (const char* w = OptionWords; *w != 0; ++w) {
        const char* c = argument.Chars + 1;
        // A letter in either case matches with bit 5 set; "?" is the one character from "?"
        // up that reads "?" so, and nothing below "?" matches a word.
        while (c != end && *c >= '?' && *w == (*c | 0x20)) {
            ++c;
            ++w;
        }
        if (c == end) return true;
        while (*w != 0) ++w;
    }
    return false;
}

// A refusal: the line of `opening`, `shown` and `closing` (on standard error on Linux, and in
// the report), exit code 2.
[[noreturn]] __attribute__((noinline)) static void Refuse(const char* opening, TextRef shown,
                                                          const char* closing) {
    Text line = MakeText(opening);
    line += shown;
    line += closing;
    BeginErrorOutput();
    WriteColoured(line);
    EndErrorOutput();
    ReportRefusal(shown, line);
    EndProgram(CannotScanExitCode);
}

// The refusal of an argument that is not what its place on the command line takes: one line
// naming it as typed, exit code 2, before anything is read or changed.
[[noreturn]] static void RefuseArgument(TextRef argument) {
    Refuse("ERROR! \"", argument, "\" refused: one place, two options at most!");
}

// Argument 1 is a place (an empty one comes only from a Linux shell, as ""), arguments 2 and 3
// are options, and there is nothing beyond: a second place, a glob's further names or a letter
// run such as -ra would otherwise be read for the one letter the options take from each
// argument, and turn on a delete or a repair that nobody asked for. The first argument that
// does not fit is refused.
__attribute__((noinline)) static void CheckArguments() {
    for (uint8_t n = 1; n <= 4; ++n) {
        Text argument = Argument(n);
        // Beyond ArgumentCount an argument is empty; only argument 1 can be given empty.
        if (n == 1 ? argument.Len == 0 : argument.Len != 0 && (n == 4 || !IsOption(argument)))
            RefuseArgument(argument);
    }
}

// Appends the second character of argument n, upper-cased, when it has one.
static void TakeOptionLetter(uint8_t n) {
    Text option = Argument(n);
    if (option.Len < 2) return;
    char letter = option[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    OptionLetters += letter;
}

void DecodeOptions() {
    OptionLetters.Clear();
    TakeOptionLetter(2);
    TakeOptionLetter(3);
    RepairMode = false;
    DeleteMode = false;
    AllFiles = false;
    for (uint8_t i = 0; i < OptionLetters.Len; ++i) {
        char letter = OptionLetters[i];
        if (letter == RepairLetter || letter == KillLetter) RepairMode = true;
        if (letter == DeleteLetter) DeleteMode = true;
        if (letter == AllFilesLetter) AllFiles = true;
    }
    FileKindLabel = AllFiles ? AllFilesLabel : ProgramFilesLabel;
}

Text StatisticsLine() {
    int32_t megabytes = static_cast<int32_t>(MegabytesScanned + 1);
    Text line = FormatThousands(FilesChecked);
    line += " files checked. ";
    line += FormatThousands(megabytes);
    line += " MB scanned. ";
    line += FormatThousands(FilesInfected);
    line += " infected, ";
    line += FormatThousands(FilesCleaned);
    line += " cleaned.";
    return line;
}

// True when argument 1, less one trailing backslash, is longer than the cleaned-up scan root
// can hold: the cut text could name another directory than the one typed.
static bool ScanRootTooLong(TextRef given) {
    uint8_t length = given.Len;
    if (length >= 4 && given.Chars[length - 1] == '\\') --length;
    return length > StrippedPathLimit;
}

// The refusal of a place to scan that cannot be made current: one line naming it as the
// memory-check line shows it, the start directory current again, exit code 2. Kept out of
// the scan run's frame, which stays on the stack through the walk.
[[noreturn]] __attribute__((noinline)) static void RefuseScanRoot(TextRef shown) {
    ChangeDirectory(StartDirectory);
    Refuse("ERROR! Cannot scan \"", shown, ScanPlaceRefusal());
}

// The scan run: from the cleaned-up argument 1 through the walk to the statistics, and back
// to the directory that was current at its start.
[[noreturn]] static void RunScan() {
    WriteLine();
    FilesInfected = 0;
    FilesCleaned = 0;
    FilesChecked = 0;
    BytesScanned = 0;
    MegabytesScanned = MegabyteRemainder = 0;
    StartDirectory = CurrentDirectory();
    ScanRoot = Argument(1);
    bool tooLong = ScanRootTooLong(ScanRoot);
    ScanRoot = UpperCase(StripTrailingBackslash(ScanRoot));
    MemoryAndGenericTest();  // ends the program itself on an active virus or a finding
    Text line = MakeText(MemoryCheckPassed);
    line += '"';
    line += ScanRoot;
    line += '"';
    WriteColoured(line);
    WriteLine();

    // A drive alone means its root, not its current directory. A place that cannot be made
    // current (no such drive or directory, a file, a cut text) is refused, never replaced.
    if (tooLong) RefuseScanRoot(ScanRoot);
    uint8_t shownLength = ScanRoot.Len;
    if (ScanRoot.Len == 2) ScanRoot += '\\';
    // On Linux a file named as the place is checked alone (ScanRoot: its full path).
    bool oneFile = false;
    if (ChangeDirectory(ScanRoot) != DosOk) {
        oneFile = ScanPlaceIsFile(ScanRoot);
        if (!oneFile) RefuseScanRoot(TextRef(ScanRoot.Chars, shownLength));
    } else {
        ScanRoot = CurrentDirectory();
        if (ScanRoot.Len == 3) ScanRoot.Cut(2);  // a drive's root as "C:"
    }

    DecodeOptions();
    line = CopyText(ScanRoot, 1, 2);
    line += ' ';
    line += FileKindLabel;
    WriteFramed(line);
    if (oneFile) ScanFile(ScanRoot);
    else ScanDirectory(ScanRoot);
    ScanPlaceDone();

    // The walk may leave its last progress line with the cursor at its start.
    ClearToEndOfLine();
    WriteLine();
    WriteFramed(StatisticsTitle);
    WriteLineText(StatisticsLine());
    WriteFramed(FinishedTitle);
    ChangeDirectory(StartDirectory);
    EndProgram(NormalEndExitCode);
}

void RunProgram() {
    RunStartupSteps();
    WriteTitle();
    if (HelpRequested()) {
        WriteHelpScreen();
        EndProgram(NormalEndExitCode);
    }
    CheckArguments();
    RunScan();
}
