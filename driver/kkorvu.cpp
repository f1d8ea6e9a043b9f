// K-Korvu's driver: the start-up steps in their order, the title, the help screen or the
// scan run (memory and generic tests, the move to the scan root, the options, the walk, the
// statistics, the return to the start directory), and the exit codes.
#include "driver/kkorvu.h"

#include "console/colours.h"
#include "console/textutil.h"
#include "criterr/criterr.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/mouse.h"
#include "platform/report.h"
#include "platform/scanplace.h"
#include "platform/sharing.h"
#include "platform/startup.h"
#include "residenttest/memorycheck.h"
#include "scan/walk.h"

static const uint8_t NormalEndExitCode = 0;
// A place to scan that cannot be made current: nothing is walked. A walk of the current
// directory in its stead would let -d or -r change files in a place the user never named.
static const uint8_t CannotScanExitCode = 2;
static const char HelpMark = '?';

static const char ProgramTitle[] = "Korvu Virus Detector and Remover \xFE Version 1.11";
static const char RightsNotice[] = "Copyright (c) the K-Korvu authors. One source, built for DOS and for Linux.";

static const char HomePageNotice[] =
    "\xFE News on the project's home page; details in K-KORVU.TXT beside the program.";
static const char CreditsNotice[] = "\xFE Thanks to its first author, who wrote the first version of the cleaner.";
static const char UsageTitle[] = "Usage and parameters";
static const char UsageLine[] =
    "usage: K-Korvu drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] {-a(ll)}";
static const char* const ParameterLines[] = {
    "-? /?              Show this short help.",
    "Drive:  Drive:\\    Scanns recursivly the drive from the root directory.",
    "Drive:\\Path        Scanns recursivly the drive from the given directory.",
    ".                  Scanns recursivly the current directory.",
    "-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?",
    "-d /d              Deletes infected files. Undeleteable! No query is made!",
    "-r /r -k /k        Remove/kill the virus from the infected files. NO QUERY!",
};
static const char VariantsTitle[] = "Detects und removes the following variants";
static const char* const VariantLines[] = {
    "      \xFE Korvu.1644,  Korvu.1644.Gen-1",
    "      \xFE Korvu.1691",
};
static const char TermsNotice[] = "Free of charge. All rights reserved. Use at your own risk!";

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
    BeginReport(ReportCounters{&FilesChecked, &FilesInfected, &FilesCleaned, &MegabytesScanned, &MegabyteRemainder});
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
    WriteColoured(HomePageNotice);
    WriteColoured(CreditsNotice);
    WriteLine();
    WriteFramed(UsageTitle);
    WriteLine();
    WriteLineText(UsageLine);
    WriteLine();
    for (const char* line : ParameterLines) WriteLineText(line);
    WriteLine();
    WriteFramed(VariantsTitle);
    WriteLine();
    for (const char* line : VariantLines) WriteColoured(line);
    WriteLine();
    WriteFramed(TermsNotice);
}

bool HelpRequested() {
    if (ArgumentCount() == 0) return true;
    Text first = Argument(1);
    return first.Len >= 2 && first[1] == HelpMark;
}

// Appends the second character of argument n, upper-cased, when it has one.
static void TakeOptionLetter(uint8_t n) {
    Text option = UpperCase(Argument(n));
    if (option.Len >= 2) OptionLetters += option[1];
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
    Text line = MakeText("ERROR! Cannot scan \"");
    line += shown;
    line += ScanPlaceRefusal();
    BeginErrorOutput();
    WriteColoured(line);
    EndErrorOutput();
    ReportRefusal(shown, line);
    ChangeDirectory(StartDirectory);
    EndProgram(CannotScanExitCode);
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
    RunScan();
}
