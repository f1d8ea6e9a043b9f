// The infection check and repair of one file: header, entry point, the bytes at the entry
// point, signatures 1 and 2; in repair mode the decoding of the virus body, signature 3, and
// the removal, which writes the saved start back and cuts the file at the entry point.
#include "scan/check.h"

#include "criterr/criterr.h"
#include "platform/dosservices.h"
#include "platform/sharing.h"
#include "scan/locator.h"
#include "scan/runstate.h"

static const char FindingPrefix[] = "Korvu.";
const char RemovedSuffix[] = " removed!";
static const char UnknownVariantSuffix[] = " unknown variant!";
const char NotRemovedSuffix[] = " not removed!";

bool FileUnreadable;

static const uint8_t PushDs = 0x1E;          // first byte of signature 2: examined from 0
static const uint32_t LowestEntry = 3;       // entries of 1 and 2 are not examined
static const uint8_t OpenAccessBits = 0x07;  // low three bits of the open-mode byte
static const uint16_t DateYearShift = 9;     // years since 1980 in bits 9 to 15 of the date
static const uint16_t DosFirstYear = 1980;
static const uint16_t Century = 100;

// The open file of one check: its handle, whether it is open, whether it is open for writing.
struct CheckedFile {
    FileHandle Handle;
    bool Open;
    bool Writable;
};

// Appends the decimal digits of value, without leading zeros.
static void AppendDecimal(FindingText& text, uint16_t value) {
    char digits[5];
    uint8_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    while (n > 0) text += digits[--n];
}

uint32_t RepairedFileTime(uint32_t packedDateTime) {
    uint16_t date = static_cast<uint16_t>(packedDateTime >> 16);
    uint16_t yearsSince1980 = static_cast<uint16_t>(date >> DateYearShift);
    if (yearsSince1980 + DosFirstYear > YearThreshold && yearsSince1980 >= Century) {
        yearsSince1980 = static_cast<uint16_t>(yearsSince1980 - Century);
        date = static_cast<uint16_t>((date & ((1u << DateYearShift) - 1)) | (yearsSince1980 << DateYearShift));
    }
    return (static_cast<uint32_t>(date) << 16) | (packedDateTime & 0xFFFFu);
}

// Moves to `offset` and reads up to `count` bytes; the number of bytes delivered (0 when the
// move or the read fails).
static uint16_t ReadAt(FileHandle handle, uint32_t offset, uint8_t* into, uint16_t count) {
    uint32_t position = 0;
    if (FileSeek(handle, static_cast<int32_t>(offset), SeekFromStart, position) != DosOk || position != offset)
        return 0;
    uint16_t moved = 0;
    if (FileRead(handle, into, count, moved) != DosOk) return 0;
    return moved;
}

// Moves to `offset` and writes `count` bytes (0: cuts the file there); true when all went.
static bool WriteAt(FileHandle handle, uint32_t offset, const uint8_t* bytes, uint16_t count) {
    uint32_t position = 0;
    if (FileSeek(handle, static_cast<int32_t>(offset), SeekFromStart, position) != DosOk || position != offset)
        return false;
    uint16_t moved = 0;
    return FileWrite(handle, bytes, count, moved) == DosOk && moved == count;
}

// WriteAt, then the file committed: DOS may hold the bytes in its buffers and answer a read
// from there, and a disk that refuses them at the flush says so only here. A commit that
// fails is a write that failed.
static bool CommittedAt(FileHandle handle, uint32_t offset, const uint8_t* bytes, uint16_t count) {
    return WriteAt(handle, offset, bytes, count) && FileCommit(handle) == DosOk;
}

// True when the first 24 bytes on the disk are the saved start: read back after the write,
// because some file systems and network redirectors answer a write as done and keep the old
// bytes.
static bool StartReadsBack(FileHandle handle, const uint8_t* savedStart) {
    uint8_t start[SavedStartSize];
    if (ReadAt(handle, 0, start, SavedStartSize) != SavedStartSize) return false;
    for (uint8_t i = 0; i < SavedStartSize; ++i)
        if (start[i] != savedStart[i]) return false;
    return true;
}

// The removal for a file whose body holds signature 3: makes the file writable, writes the
// saved start at 0 and reads it back, cuts the file at the entry and reads its length back
// (a move to the end); some file systems and network redirectors answer a write or a cut as
// done and keep the old bytes (DOSBox's image drives cut nothing). Writes nothing until every
// value it must put back is known, and cuts nothing until the disk holds the saved start,
// since a cut cannot be undone. When a write or a read-back fails or shows other bytes, the
// program's first bytes as read go back and the date stays, so the file ends either repaired
// or as it was; only when the cut answered done and its commit failed or the length cannot
// be read is nothing written back (the start of a program already cut would spoil it).
// Attributes are put back on every path. True when the virus was removed and the disk shows
// it. The saved start and the cut are committed before they are read back.
// A Ctrl-C or Ctrl-Break, and the key "Q" at the critical-error prompt, wait from the first
// change to the last (the attributes put back, and the file closed, which is where the date
// is written): the file is never left half repaired, without its read-only bit or without its
// date; the program ends after (exit code 255, or 1 after "Q"). Once the user has answered a
// critical error of the repair with fail, every later one of it (the rest of the repair, its
// rollback) is failed without asking again; what could not be put back is reported as ever.
static bool RemoveVirus(TextRef path, CheckedFile& file, uint32_t entry, const uint8_t* header,
                        const uint8_t* savedStart, uint8_t openMode) {
    uint16_t attributes = 0;
    if (FileGetAttributes(path, attributes) != DosOk) return false;
    HoldBreaks();
    StickyFail = StickyFailArmed;
    FileSetAttributes(path, 0);
    bool removed = false;
    if (!file.Writable) {
        FileClose(file.Handle);
        file.Open = FileOpen(path, openMode, file.Handle) == DosOk;
        file.Writable = file.Open;
    }
    uint32_t fileTime = 0;
    if (file.Writable && FileGetTime(file.Handle, fileTime) == DosOk) {
        bool rollBack = true;
        if (CommittedAt(file.Handle, 0, savedStart, SavedStartSize) && StartReadsBack(file.Handle, savedStart) &&
            WriteAt(file.Handle, entry, savedStart, 0)) {
            uint32_t length = 0;
            if (FileCommit(file.Handle) != DosOk || FileSeek(file.Handle, 0, SeekFromEnd, length) != DosOk)
                rollBack = false;
            else removed = length == entry;
        }
        if (removed) {
            FileSetTime(file.Handle, RepairedFileTime(fileTime));
        } else {
            // The start may have been written, in part or whole: the program's own bytes go back.
            if (rollBack) WriteAt(file.Handle, 0, header, SavedStartSize);
            FileSetTime(file.Handle, fileTime);
        }
    }
    if (file.Open) FileClose(file.Handle);
    file.Open = false;
    // When the attributes cannot be put back (a set refused or failed after the writes went
    // through: a fault of the drive, the entry replaced meanwhile), the repair stands and is
    // reported " removed!" as it is: the virus is gone and the disk shows it; the file is only
    // left writable, which is safe to run and to scan again. Nothing is added to the finding,
    // whose line scripts read.
    FileSetAttributes(path, attributes);
    StickyFail = 0;
    ReleaseBreaks();
    return removed;
}

// Decodes the virus body in the buffer, looks for signature 3 and removes the virus when it
// is found and the bytes read hold the whole saved start. The suffix of the finding.
static TextRef RepairFile(TextRef path, CheckedFile& file, uint32_t entry, const uint8_t* header,
                          uint16_t headerCount, uint8_t* buffer, uint16_t count, uint8_t openMode) {
    if (count <= EncodedFrom) return TextRef(UnknownVariantSuffix);
    uint8_t key = buffer[KeyOffset];
    for (uint16_t i = EncodedFrom; i < count; ++i) buffer[i] = static_cast<uint8_t>(buffer[i] ^ key);
    if (!FindSignature(buffer + EncodedFrom, static_cast<uint16_t>(count - EncodedFrom), Signature3))
        return TextRef(UnknownVariantSuffix);
    // The saved start and the program's own first bytes must both have been read in full.
    if (count < SavedStartOffset + SavedStartSize || headerCount < SavedStartSize)
        return TextRef(NotRemovedSuffix);
    if (!RemoveVirus(path, file, entry, header, buffer + SavedStartOffset, openMode))
        return TextRef(NotRemovedSuffix);
    FilesCleaned = static_cast<int32_t>(static_cast<uint32_t>(FilesCleaned) + 1u);
    return TextRef(RemovedSuffix);
}

bool CheckReadsAt(const uint8_t* header, uint16_t count, uint32_t& entry) {
    entry = FindEntryPoint(header, count);
    return entry >= LowestEntry || (entry == 0 && count >= 1 && header[0] == PushDs);
}

// Reads the header and the bytes at the entry point of the open file and forms the finding;
// true when the repair removed the virus.
static bool ExamineFile(TextRef path, CheckedFile& file, bool repair, uint8_t* buffer, uint8_t openMode,
                        FindingText& finding) {
    uint8_t header[HeaderSize];
    uint16_t headerCount = 0;
    if (FileRead(file.Handle, header, HeaderSize, headerCount) != DosOk) {
        FileUnreadable = true;
        return false;
    }
    uint32_t entry;
    if (!CheckReadsAt(header, headerCount, entry)) return false;
    // A read that fails there leaves the file unchecked; a move that fails reads nothing, as
    // before, as does a read at an entry point past the file's end: no virus there.
    uint32_t position = 0;
    uint16_t count = 0;
    if (FileSeek(file.Handle, static_cast<int32_t>(entry), SeekFromStart, position) == DosOk &&
        FileRead(file.Handle, buffer, CheckBufferSize, count) != DosOk) {
        FileUnreadable = true;
        return false;
    }
    bool first = FindSignature(buffer, count, Signature1);
    bool second = FindSignature(buffer, count, Signature2);
    if (!first && !second) return false;
    finding = FindingPrefix;
    AppendDecimal(finding, count);
    if (!repair) return false;
    TextRef suffix = RepairFile(path, file, entry, header, headerCount, buffer, count, openMode);
    finding += suffix;
    return suffix.Chars == RemovedSuffix;  // the one suffix of a removal done
}

bool CheckFile(TextRef path, bool repair, FindingText& finding, uint8_t nameAt) {
    finding.Len = 0;
    FileUnreadable = true;
    if (path.Len > DosPathLimit) return false;  // DOS would cut it and could name another file
    // Every call of the check and the repair on the file by this text (DOS: its name alone).
    path = NameInCurrentDir(path, nameAt);
    uint8_t savedOpenMode = DefaultOpenMode;
    DefaultOpenMode = static_cast<uint8_t>(savedOpenMode | OpenReadWrite);
    uint8_t* buffer = static_cast<uint8_t*>(GetMem(CheckBufferSize));
    CheckedFile file;
    file.Handle = 0;
    file.Writable = FileOpen(path, DefaultOpenMode, file.Handle) == DosOk;
    file.Open = file.Writable;
    if (!file.Open) {
        // Read-only or held by another program: still examined, through a read-only handle.
        uint8_t readOnlyMode = static_cast<uint8_t>((savedOpenMode & ~OpenAccessBits) | OpenRead);
        file.Open = FileOpen(path, readOnlyMode, file.Handle) == DosOk;
    }
    bool repaired = false;
    if (file.Open) {
        FileUnreadable = false;
        repaired = ExamineFile(path, file, repair, buffer, DefaultOpenMode, finding);
    }
    if (file.Open) FileClose(file.Handle);
    FreeMem(buffer, CheckBufferSize);
    DefaultOpenMode = savedOpenMode;
    return repaired;
}
