// The directory walk: lists the current directory depth first, shows a progress line for
// every file, counts it, hands the selected files to the infection check, prints a line for
// every finding and wipes infected files in delete mode.
#include "scan/walk.h"

#include "console/colours.h"
#include "console/textutil.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/readahead.h"
#include "platform/report.h"
#include "scan/check.h"
#include "scan/locator.h"
#include "scan/runstate.h"

// A directory path this long is not walked: 69 on DOS, longer on the Linux program, whose
// platform holds deeper trees (platform/pathlimits.h).
static const uint8_t PathLimit = DirectoryPathLimit + 1;
static const uint16_t ListingAttributes = 0x37;  // everything but the volume label
static const uint32_t SizeThreshold = 1640;
static const uint8_t DisplayWidth = 50;
static const uint8_t FindingPadding = 43;
static const uint8_t PathFieldWidth = 55;
static const char Separator = '\\';

// Path texts of the walk: a directory path up to the limit (68 characters on DOS), a
// backslash and a name of up to 12 characters (81 on DOS: the stack holds one per level).
typedef ShortString<WalkPathCapacity> WalkPath;

// The marks of a program file's name, each after its point: "EXE", "COM" and "OV". The
// mark that stands at index `at` of the name (just after a point), as its number; 0 for none.
static uint8_t MarkAt(const char* chars, uint8_t len, uint8_t at) {
    uint8_t left = static_cast<uint8_t>(len - at);
    if (left >= 3 && chars[at] == 'E' && chars[at + 1] == 'X' && chars[at + 2] == 'E') return 1;
    if (left >= 3 && chars[at] == 'C' && chars[at + 1] == 'O' && chars[at + 2] == 'M') return 2;
    if (left >= 2 && chars[at] == 'O' && chars[at + 1] == 'V') return 4;
    return 0;
}

// One pass over the name instead of a search for each mark: a mark counts where its first
// occurrence begins after the first character, so one that first stands at the start rules
// out its later occurrences, as a search for the first occurrence would.
bool FileSelected(TextRef name, uint32_t size, bool allFiles) {
    if (size <= SizeThreshold) return false;
    if (allFiles) return true;
    const char* chars = name.Chars;
    uint8_t len = name.Len;
    uint8_t seen = 0;  // the marks whose first occurrence stood at the start
    for (uint8_t i = 0; i < len; ++i) {
        if (chars[i] != '.') continue;
        uint8_t mark = MarkAt(chars, len, static_cast<uint8_t>(i + 1));
        if (mark == 0 || (seen & mark) != 0) continue;
        if (i > 0) return true;
        seen = static_cast<uint8_t>(seen | mark);
    }
    return false;
}

// One error line, where the program writes its error lines (standard error on Linux).
static void WriteErrorLine(TextRef line) {
    BeginErrorOutput();
    WriteColoured(line);
    EndErrorOutput();
}

// The file is emptied before it is deleted, so that nothing of it can be undeleted; its
// length is read back (a move to the end) after the create, because some file systems answer
// the cut as done and keep the bytes. The delete goes ahead whatever the wipe did. One error
// line tells a wipe that went only part of the way: a file deleted with its bytes still behind
// its entry, a file emptied that stays (a directory the user may not change), a file left as
// it was. The delete counts as done when DOS answers it done: the walk sees the drive as DOS
// does (an image drive, an archive), whatever a host path would show. A Ctrl-C or Ctrl-Break
// waits for the end of the wipe and of its record, so that no file is left emptied but not
// deleted and the report says what was done.
// Its first NotDeletedLength characters, "ERROR! File could not be deleted!", are the line
// for a file left as it was.
const char NotDeletedMessage[] = "ERROR! File could not be deleted! It was wiped.";

void WipeFile(TextRef path) {
    static const char NotWipedMessage[] = "ERROR! File could not be wiped before deleting, it can be undeleted!";
    if (path.Len > DosPathLimit) return;  // DOS would cut it and could name another file
    HoldBreaks();
    FileSetAttributes(path, 0);
    FileHandle handle = 0;
    bool emptied = false;
    if (FileCreate(path, 0, handle) == DosOk) {
        uint32_t length = 0;
        emptied = FileSeek(handle, 0, SeekFromEnd, length) == DosOk && length == 0;
        FileClose(handle);
    }
    bool deleted = FileDelete(path) == DosOk;
    TextRef message = deleted   ? TextRef(NotWipedMessage)
                      : emptied ? TextRef(NotDeletedMessage)
                                : TextRef(NotDeletedMessage, NotDeletedLength);
    if (!deleted || !emptied) WriteErrorLine(message);
    ReportDeletion(path, emptied, deleted);
    ReleaseBreaks();
}

// The path of an entry of the directory being listed: the directory's path and a backslash
// are put into the text once a listing, and each entry's name goes behind them in place.
// The name's characters from `base` on.
// A name has at most 12 characters (the search record's 13 bytes hold its terminating zero),
// and the text leaves room for them behind any directory path that is walked; the 12 bytes are
// copied whole and the name's length counted in them.
static void PutEntryName(WalkPath& path, uint8_t base, const char* name) {
    static_assert(DirectoryPathLimit + 1 + 12 <= WalkPath::Capacity, "a name fits behind a walked path");
    __builtin_memcpy(path.Chars + base, name, 12);
    uint8_t n = 0;
    while (n < 12 && name[n] != 0) ++n;
    path.Len = static_cast<uint8_t>(base + n);
}

// Two error lines about a place that is not walked or a file that is not checked: the
// reason, then "Path=" and the whole path. On the screen the progress line that the cursor
// stands on is cleared first, on standard output where it was written.
static void WriteSkipped(TextRef reason, TextRef path) {
    ClearToEndOfLine();
    BeginErrorOutput();
    WriteColoured(reason);
    Text line = MakeText("Path=");
    line += path;
    WriteColoured(line);
    EndErrorOutput();
}

static void WriteSkippedDirectory(TextRef reason, TextRef path) {
    WriteSkipped(reason, path);
    ReportRefusal(path, reason);
}

// The two refusal lines for a directory whose path is too long.
__attribute__((noinline)) static void RefuseDirectory(TextRef path) {
    WriteSkippedDirectory(TextRef("ERROR! Path is longer than internal MS-DOS structure, skipping!"), path);
}

// The two lines for a directory that cannot be made current (access refused, damaged): its
// files are not checked, and the report says so, so that they do not vanish from it.
__attribute__((noinline)) static void ReportDirectoryNotEntered(TextRef path) {
    WriteSkippedDirectory(TextRef("ERROR! Cannot enter directory, skipping!"), path);
}

// The two lines for a selected file that the check could not read (CheckFile's
// FileUnreadable): it is counted among the files checked, as the statistics line counts every
// file met, and the report names it and counts it apart, so that no unread file passes for a
// clean one.
static void ReportFileNotRead(TextRef path, const SearchRec& entry) {
    static const char Reason[] = "ERROR! Cannot read file, not checked!";
    WriteSkipped(TextRef(Reason), path);
    ReportNotChecked(path, TextRef(Reason), entry.Size, entry.Time);
}

// The path as the progress and finding lines show it, put into `field`: whole when it has at
// most 50 characters, else its first three, ".." and its last 46 (ShortenPath's text, without
// the copies of its texts). Its length.
__attribute__((noinline)) static uint8_t ShownPath(const WalkPath& file, char* field) {
    static const uint8_t Tail = DisplayWidth - 4;
    static_assert(DisplayWidth > 5 && 5 + Tail <= PathFieldWidth, "the shortened path fits the field");
    if (file.Len <= DisplayWidth) {
        __builtin_memcpy(field, file.Chars, file.Len);
        return file.Len;
    }
    __builtin_memcpy(field, file.Chars, 3);
    field[3] = field[4] = '.';
    __builtin_memcpy(field + 5, file.Chars + file.Len - Tail, Tail);
    return 5 + Tail;
}

// The progress line of the file: its path as ShownPath has it, the rest of the row cleared,
// the cursor back at its start. A path too long to be shown whole is shown from its own text:
// the first three characters and ".." go, for the write, over the five characters in front of
// its last 46, which are put back after it; so that no file's progress line copies its path.
static void WriteProgressLine(WalkPath& file) {
    static const uint8_t Tail = DisplayWidth - 4;
    if (file.Len <= DisplayWidth) {
        WriteProgress(file);
        return;
    }
    char* shown = file.Chars + file.Len - Tail - 5;
    char saved[5];
    __builtin_memcpy(saved, shown, 5);
    char first0 = file.Chars[0], first1 = file.Chars[1], first2 = file.Chars[2];
    shown[0] = first0;
    shown[1] = first1;
    shown[2] = first2;
    shown[3] = shown[4] = '.';
    WriteProgress(TextRef(shown, 5 + Tail));
    __builtin_memcpy(shown, saved, 5);
}

// Everything the walk does for one file entry: progress line, counters, selection, check,
// finding line (or the lines of a file that could not be read), wipe. Kept out of the
// recursive frame, which holds only the listing. `file` is the file's path, its name from
// `nameAt` on; `inCurrentDir` when the file lies in the current directory, which lets the
// check name it to DOS by its name alone (CheckFile).
// In repair mode a "Q" at the critical-error prompt or a break during the check and repair
// ends the program only after the file's finding line and its record: the user sees what
// became of the file (" not removed!" after a rollback) before the end.
__attribute__((noinline)) static void VisitFile(WalkPath& file, uint8_t nameAt, const SearchRec& entry,
                                                bool inCurrentDir) {
    if (OutputIsConsole()) WriteProgressLine(file);
    FilesChecked = static_cast<int32_t>(static_cast<uint32_t>(FilesChecked) + 1u);
    AddScannedBytes(entry.Size);
    if (!FileSelected(TextRef(file.Chars + nameAt, static_cast<uint8_t>(file.Len - nameAt)), entry.Size, AllFiles))
        return;
    if (RepairMode) HoldBreaks();
    FindingText finding;
    bool repaired = CheckFile(file, RepairMode, finding, inCurrentDir ? nameAt : 0);
    if (FileUnreadable) {
        ReportFileNotRead(file, entry);
    } else if (finding.Len != 0) {
        FilesInfected = static_cast<int32_t>(static_cast<uint32_t>(FilesInfected) + 1u);
        ReportFinding(file, finding, RepairMode, repaired, DeleteMode, entry.Size, entry.Time);
        SetTextColour(ColourWhite);
        char field[PathFieldWidth];
        uint8_t shown = ShownPath(file, field);
        uint8_t width = static_cast<uint8_t>(shown + FindingPadding);
        if (width > PathFieldWidth) width = PathFieldWidth;
        __builtin_memset(field + shown, ' ', width - shown);
        WriteText(TextRef(field, width));
        SetTextColour(ColourYellow);
        WriteText(finding);
        WriteLine();
        SetTextColour(NormalColour);
        if (DeleteMode) WipeFile(file);
    }
    if (RepairMode) ReleaseBreaks();
}

void ScanFile(TextRef path) {
    SearchRec entry;
    if (path.Len >= DosPathLimit || FindFirst(path, ListingAttributes, entry) != DosOk ||
        (entry.Attr & AttrDirectory) != 0)
        return;
    WalkPath file;
    file = path;
    uint8_t nameAt = file.Len;
    while (nameAt > 0 && file.Chars[nameAt - 1] != Separator) --nameAt;
    VisitFile(file, nameAt, entry, false);  // the directory current is not the file's
}

bool ScanDirectory(TextRef path) {
    if (path.Len >= PathLimit) {
        RefuseDirectory(path);
        return true;  // nothing was made current
    }
    SearchRec entry;
    WalkPath entryPath;
    // The directory's path is shorter than the limit, so it and the backslash fit: one string
    // move instead of a copy character by character.
    __builtin_memcpy(entryPath.Chars, path.Chars, path.Len);
    entryPath.Chars[path.Len] = Separator;
    uint8_t nameAt = static_cast<uint8_t>(path.Len + 1);
    entryPath.Len = nameAt;
    uint16_t found = FindFirst(TextRef("*.*"), ListingAttributes, entry);
    if (found == DosOk) {
        // What VisitFile and CheckFile will read of this directory's files.
        ReadAheadPlan plan;
        plan.Selected = FileSelected;
        plan.AllFiles = AllFiles;
        plan.HeaderBytes = HeaderSize;
        plan.ReadsAt = CheckReadsAt;
        plan.EntryBytes = CheckBufferSize;
        plan.PathLength = path.Len;
        plan.FilePathLimit = DosPathLimit;
        plan.DirPathLimit = PathLimit;
        ReadAheadDirectory(plan, entry);
    }
    while (found == DosOk) {
        if (entry.Name[0] != '.') {
            PutEntryName(entryPath, nameAt, entry.Name);
            if (entry.Attr & AttrDirectory) {
                const WalkPath& subdirectory = entryPath;
                // A path too long is refused by the nested call without a change of directory;
                // a directory that cannot be made current is skipped with two lines, so that
                // no other directory is listed under its name and the ".." at its end is not
                // made. The change goes by the name alone, relative to the directory being
                // listed, which is current: the same directory as by its full path, with the
                // least work for DOS and no copy of the path. So do the opens of the files
                // (VisitFile), which must therefore find this directory current again after
                // the nested walk: where DOS refuses its ".." (a critical error answered
                // fail), this directory is made current by its full path; where that fails
                // too, no name can be looked for safely here any more (it could name a file of
                // another directory), and the rest of this directory is skipped with the two
                // lines of a directory not entered, as its caller then does with its own.
                if (subdirectory.Len >= PathLimit) {
                    ScanDirectory(subdirectory);
                } else if (DosChangeDir(TextRef(entryPath.Chars + nameAt, static_cast<uint8_t>(entryPath.Len - nameAt))) ==
                           DosOk) {
                    if (!ScanDirectory(subdirectory)) {
                        // This directory's path ("C:\" for a drive's root) is in front of the name.
                        uint8_t own = static_cast<uint8_t>(nameAt - 1);
                        if (ChangeDirectory(TextRef(entryPath.Chars, own == 2 ? nameAt : own)) != DosOk) {
                            ReportDirectoryNotEntered(TextRef(entryPath.Chars, own));
                            return false;
                        }
                    }
                } else {
                    ReportDirectoryNotEntered(subdirectory);
                }
            } else {
                VisitFile(entryPath, nameAt, entry, true);
            }
        }
        found = FindNext(entry);
    }
    return DosChangeDir(TextRef("..")) == DosOk;
}
