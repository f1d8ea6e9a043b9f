// The generic virus test: when to skip it, the choice of bait names and sizes, the two bait
// runs, the companion check and the verdict; the boot drive and the companion names.
#include "residenttest/generictest.h"

#include "console/textutil.h"
#include "platform/dosservices.h"
#include "platform/startup.h"
#include "residenttest/bait.h"
#include "residenttest/random.h"

const char VerdictSkipped[] = "-- ok! --";
const char VerdictClean[] = "-- OK! --";
const char VerdictFoundStart[] = "Type: ";
const char VerdictFoundEnd[] = " Virus";

static const uint8_t DriveC = 3;
static const uint8_t FirstHardDisk = DriveC;  // a boot drive below it is a floppy disc
static const int32_t NoSuchDrive = -1;

// Bait names: a stored beginning, four hexadecimal digits of the size, the extension; five
// random letters from "B" to "U" then overwrite places 3 to 8.
static const char ComBaitStart[] = "C:GDMX";
static const char ExeBaitStart[] = "c:WuNZ";
static const char ComExtension[] = ".COM";
static const char ExeExtension[] = ".EXE";
static const uint8_t SizeDigits = 4;
static const uint8_t RandomLetters = 5;
static const char FirstRandomLetter = 'B';
static const uint16_t RandomLetterChoices = 20;
static const uint8_t FirstRandomPlace = 3;
static const uint16_t RandomPlaceChoices = 6;

// Bait sizes: the COM bait from 10,001 to 25,000 bytes; the EXE bait 2 to 1,501 bytes more,
// and as much again at each further try.
static const int32_t SmallestComBait = 10001;
static const uint16_t ComBaitSizeChoices = 15000;
static const int32_t SmallestExeStep = 2;
static const uint16_t ExeStepChoices = 1500;

// The pieces of the findings list, in their order.
static const char ComFinding[] = "COM=";
static const char ExeFinding[] = "EXE=";
static const char ExeFindingEnd[] = " ";
static const char CompanionFinding[] = "Companion";
static const char CompanionSizeMark[] = "=";
static const char FindingSeparator = '/';

static const char ComspecName[] = "COMSPEC";
static const uint8_t DefaultBootDrive = 3;
static const uint8_t DriveLetterBase = 64;  // "A" is drive 1

// The free bytes of a drive (sectors per cluster x bytes per sector x free clusters, wrapping
// at 32 bits as DOS programs multiply them), or -1 when DOS has no such drive.
static int32_t FreeBytes(uint8_t drive) {
    uint16_t sectorsPerCluster, freeClusters, bytesPerSector;
    if (!DosDiskFree(drive, sectorsPerCluster, freeClusters, bytesPerSector)) return NoSuchDrive;
    uint32_t bytes = static_cast<uint32_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
    return static_cast<int32_t>(bytes);
}

// The stored beginning, the size's digits and the extension, with the random letters put in
// and the whole upper-cased.
static Text BaitName(const char* start, int32_t size, const char* extension) {
    Text name = MakeText(start);
    name += HexDigits(static_cast<uint32_t>(size), SizeDigits);
    name += extension;
    for (uint8_t i = 0; i < RandomLetters; ++i) {
        char letter = static_cast<char>(FirstRandomLetter + Random(RandomLetterChoices));
        uint8_t place = static_cast<uint8_t>(FirstRandomPlace + Random(RandomPlaceChoices));
        name.Chars[place - 1] = letter;
    }
    return UpperCaseUmlaut(name);
}

Text GenericVirusTest() {
    Text findings;
    findings.Len = 0;
    if (!ChildProgramsSupported()) return MakeText(VerdictSkipped);
    if (BootDrive() < FirstHardDisk) return MakeText(VerdictSkipped);
    if (FreeBytes(DriveC) < BaitSpaceNeeded) return MakeText(VerdictSkipped);
    RandomizeFromTime();

    int32_t size;
    Text name;
    do {
        size = SmallestComBait + Random(ComBaitSizeChoices);
        name = BaitName(ComBaitStart, size, ComExtension);
    } while (FileExists(name));
    int32_t growth = RunBait(false, name, size);
    bool bothRun = BaitWasRun;
    if (growth > 0) {
        findings += ComFinding;
        findings += FormatThousandsPadded(growth);
    }

    do {
        size += SmallestExeStep + Random(ExeStepChoices);
        name = BaitName(ExeBaitStart, size, ExeExtension);
    } while (FileExists(name));
    growth = RunBait(true, name, size);
    bothRun = bothRun && BaitWasRun;
    if (growth > 0) {
        if (findings.Len > 0) findings += FindingSeparator;
        findings += ExeFinding;
        findings += FormatThousandsPadded(growth);
        findings += ExeFindingEnd;
    }

    // Companion files: a .COM of the EXE bait's name, or of the program's own name.
    Text baitCompanion = CompanionName(name);
    Text ownCompanion = CompanionName(ProgramPath(0));
    if (FileExists(baitCompanion) || FileExists(ownCompanion)) {
        int32_t companionSize = FileSizeOf(baitCompanion);
        if (companionSize == 0) companionSize = FileSizeOf(ownCompanion);
        if (findings.Len > 0) findings += FindingSeparator;
        findings += CompanionFinding;
        if (companionSize > 0) {
            findings += CompanionSizeMark;
            findings += FormatThousandsPadded(companionSize);
        }
    }

    // A bait that was never run tested nothing: without a finding the test counts as skipped.
    if (findings.Len == 0) return MakeText(bothRun ? VerdictClean : VerdictSkipped);
    Text verdict = MakeText(VerdictFoundStart);
    verdict += RemoveSpaces(findings);
    verdict += VerdictFoundEnd;
    return verdict;
}

uint8_t BootDrive() {
    uint8_t drive;
    if (DosBootDrive(drive)) return drive;
    Text comspec;
    if (GetEnvironment(ComspecName, comspec) && comspec.Len >= 2 && comspec[1] == ':')
        return static_cast<uint8_t>(UpperCase(CopyText(comspec, 1, 1))[0] - DriveLetterBase);
    return DefaultBootDrive;
}

// --- full paths ---

typedef ShortString<DosPathLimit> DosPathText;

// Characters of a file name before its extension.
static const uint8_t NameLimit = 8;

static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends one component of a path to the full path being built: "." stays, ".." goes up one
// directory (never above the root), any other name is added behind a backslash.
static void AppendComponent(Text& full, TextRef component) {
    if (component.Len == 0 || SameText(component, ".")) return;
    if (SameText(component, "..")) {
        uint8_t end = full.Len;
        while (end > 2 && full[end - 1] != '\\') --end;
        full.Cut(end > 2 ? static_cast<uint8_t>(end - 1) : 2);
        return;
    }
    full += '\\';
    full += component;
}

// Appends every component of text from index `from` on (components end at a backslash).
static void AppendFromPath(Text& full, TextRef text, uint8_t from) {
    uint8_t start = from;
    for (uint8_t i = from; i <= text.Len; ++i) {
        if (i < text.Len && text.Chars[i] != '\\') continue;
        AppendComponent(full, TextRef(text.Chars + start, static_cast<uint8_t>(i - start)));
        start = static_cast<uint8_t>(i + 1);
        if (i == text.Len) break;
    }
}

// The path expanded as DOS programs expand it: drive letter and colon, the current directory
// of that drive in front of a relative path, "." and ".." resolved, ASCII letters upper-cased.
static Text FullPath(TextRef path) {
    DosPathText given;
    given = path;
    Text upper = UpperCase(given);
    uint8_t at = 0;
    uint8_t drive;  // 0 = A:
    if (upper.Len >= 2 && upper[1] == ':' && IsLetter(upper[0])) {
        drive = static_cast<uint8_t>(upper[0] - 'A');
        at = 2;
    } else {
        drive = CurrentDisk();
    }
    Text full;
    full.Len = 0;
    full += static_cast<char>('A' + drive);
    full += ':';
    if (at >= upper.Len || upper[at] != '\\') {
        Text current;
        if (DosGetCurrentDir(static_cast<uint8_t>(drive + 1), current) == DosOk)
            AppendFromPath(full, UpperCase(current), 0);
    }
    AppendFromPath(full, upper, at);
    if (full.Len == 2 || (upper.Len > at && upper[upper.Len - 1] == '\\' && full[full.Len - 1] != '\\'))
        full += '\\';
    return full;
}

// The path with its name cut to 8 characters and the extension ".COM" in place of its own.
static Text WithComExtension(TextRef path) {
    // Directory part up to the last backslash (or the drive's colon); the name behind it up
    // to its last point.
    uint8_t nameStart = path.Len;
    while (nameStart > 0 && path.Chars[nameStart - 1] != '\\' && path.Chars[nameStart - 1] != ':') --nameStart;
    uint8_t nameEnd = path.Len;
    for (uint8_t i = nameStart; i < path.Len; ++i)
        if (path.Chars[i] == '.') nameEnd = i;
    if (nameEnd - nameStart > NameLimit) nameEnd = static_cast<uint8_t>(nameStart + NameLimit);
    return CopyText(path, 1, nameStart) + CopyText(path, nameStart + 1, nameEnd - nameStart) + ComExtension;
}

// The full form, unless it is longer than DOS takes: a current directory deeper than that
// (DOSBox holds 80 characters) would make the cut full form name another entry, often a
// directory, which the companion check would report. The name as given then stands instead:
// DOS resolves it against the same current directory, so it names the same file. Empty when
// neither fits: no companion can be looked for under that name.
Text CompanionName(TextRef path) {
    Text companion = WithComExtension(FullPath(path));
    if (companion.Len <= DosPathLimit) return companion;
    DosPathText given;
    given = path;
    companion = WithComExtension(UpperCase(given));
    if (companion.Len <= DosPathLimit) return companion;
    companion.Clear();
    return companion;
}
