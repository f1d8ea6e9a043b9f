// The directory walk: lists the current directory depth first, shows a progress line for
// every file, counts it, hands the selected files to the infection check, prints a line for
// every finding and wipes infected files in delete mode.
#include "scan/walk.h"

#include "console/colours.h"
#include "console/textutil.h"
#include "driver/kkorvu.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "scan/check.h"

static const uint8_t PathLimit = 69;           // a directory path this long is not walked
static const uint16_t ListingAttributes = 0x37;  // everything but the volume label
static const uint32_t SizeThreshold = 1640;
static const uint8_t DisplayWidth = 50;
static const uint8_t FindingPadding = 43;
static const uint8_t PathFieldWidth = 55;
static const char Separator = '\\';

// Path texts of the walk: a directory path of up to 68 characters, a backslash and a name of
// up to 12 characters.
typedef ShortString<81> WalkPath;

bool FileSelected(TextRef name, uint32_t size, bool allFiles) {
    if (size <= SizeThreshold) return false;
    return PosText(TextRef(".EXE"), name) > 1 || PosText(TextRef(".COM"), name) > 1 ||
           PosText(TextRef(".OV"), name) > 1 || allFiles;
}

void WipeFile(TextRef path) {
    if (path.Len > DosPathLimit) return;  // DOS would cut it and could name another file
    FileSetAttributes(path, 0);
    FileHandle handle = 0;
    if (FileCreate(path, 0, handle) == DosOk) FileClose(handle);
    FileDelete(path);
}

// The path of entry `name` in the directory `directory`.
static void EntryPath(TextRef directory, const char* name, WalkPath& path) {
    path = directory;
    path += Separator;
    path += TextRef(name);
}

// The two refusal lines for a directory whose path is too long.
__attribute__((noinline)) static void RefuseDirectory(TextRef path) {
    WriteColoured(TextRef("ERROR! Path is longer than internal MS-DOS structure, skipping!"));
    WriteColoured(TextRef("Path=") + path);
}

// Everything the walk does for one file entry: progress line, counters, selection, check,
// finding line, wipe. Kept out of the recursive frame, which holds only the listing.
__attribute__((noinline)) static void VisitFile(TextRef directory, const SearchRec& entry) {
    WalkPath file;
    EntryPath(directory, entry.Name, file);
    if (OutputIsConsole()) {
        WriteText(ShortenPath(file, DisplayWidth));
        ClearToEndOfLine();
        WriteChar('\r');
    }
    FindingText finding;
    finding.Len = 0;
    FilesChecked = static_cast<int32_t>(static_cast<uint32_t>(FilesChecked) + 1u);
    AddScannedBytes(entry.Size);
    if (FileSelected(TextRef(entry.Name), entry.Size, AllFiles)) finding = CheckFile(file, RepairMode);
    if (finding.Len == 0) return;
    FilesInfected = static_cast<int32_t>(static_cast<uint32_t>(FilesInfected) + 1u);
    SetTextColour(ColourWhite);
    Text field = ShortenPath(file, DisplayWidth);
    for (uint8_t i = 0; i < FindingPadding; ++i) field += ' ';
    field.Cut(PathFieldWidth);
    WriteText(field);
    SetTextColour(ColourYellow);
    WriteText(finding);
    WriteLine();
    SetTextColour(NormalColour);
    if (DeleteMode) WipeFile(file);
}

void ScanDirectory(TextRef path) {
    if (path.Len >= PathLimit) {
        RefuseDirectory(path);
        return;
    }
    SearchRec entry;
    uint16_t found = FindFirst(TextRef("*.*"), ListingAttributes, entry);
    while (found == DosOk) {
        if (entry.Name[0] != '.') {
            if (entry.Attr & AttrDirectory) {
                WalkPath subdirectory;
                EntryPath(path, entry.Name, subdirectory);
                // A path too long is refused by the nested call without a change of directory;
                // a directory that cannot be made current is skipped, so that no other
                // directory is listed under its name and the ".." at its end is not made.
                if (subdirectory.Len >= PathLimit) {
                    ScanDirectory(subdirectory);
                } else if (ChangeDirectory(subdirectory) == DosOk) {
                    ScanDirectory(subdirectory);
                }
            } else {
                VisitFile(path, entry);
            }
        }
        found = FindNext(entry);
    }
    DosChangeDir(TextRef(".."));
}
