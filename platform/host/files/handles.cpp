// Host file services: file handles and the calls on files (open, create, read, write, seek,
// close, commit, delete, attributes and times), each served by the operations of the kind of
// place the file lies in.
#include "platform/host/files/filesinternal.h"

#include <stdio.h>

#include <atomic>

// The handles' slots (handle FirstHandle + i is slot i), the host opens that could write
// since the reset (HostWriteOpenCount), and the watch of the opens (HostWatchFileOpens).
static std::vector<HostFile> Files;
static int WriteOpens;
static HostOpenWatch FileOpenWatch;

void NoteWriteOpen() { ++WriteOpens; }
bool WatchFileOpen(const char* hostName) {
    if (!FileOpenWatch) return false;
    FileOpenWatch(hostName);
    return true;
}

void FilesCloseAll() {
    for (HostFile& f : Files)
        if (f.Used && f.Ops != nullptr) f.Ops->Release(f);
    Files.clear();
}

void HandlesReset() {
    FilesCloseAll();
    WriteOpens = 0;
    FileOpenWatch = nullptr;
}

static HostFile* FileOf(FileHandle handle) {
    if (handle < FirstHandle) return nullptr;
    size_t i = handle - FirstHandle;
    if (i >= Files.size() || !Files[i].Used) return nullptr;
    return &Files[i];
}

HostFile& FileAt(size_t index) { return Files[index]; }
size_t HostFileSlots() { return Files.size(); }

bool NewHandle(FileHandle& handle, size_t& index) {
    for (size_t i = 0; i < Files.size(); ++i)
        if (!Files[i].Used) {
            index = i;
            handle = static_cast<FileHandle>(FirstHandle + i);
            return true;
        }
    if (Files.size() >= static_cast<size_t>(HandleLimit)) return false;
    Files.emplace_back();
    index = Files.size() - 1;
    handle = static_cast<FileHandle>(FirstHandle + index);
    return true;
}

void HostWatchFileOpens(HostOpenWatch watch) { FileOpenWatch = watch; }

// The file services on paths: the kind of drive the path lies on serves each (PathOpsOf).
uint16_t FileOpen(TextRef path, uint8_t openMode, FileHandle& handle) {
    CheckBreak();
    uint8_t access = openMode & 7;
    if (access > OpenReadWrite) return DosInvalidAccess;
    return PathOpsOf(path).Open(path, access, handle);
}

uint16_t FileCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    CheckBreak();
    NoteViewChange();
    return PathOpsOf(path).Create(path, attributes, handle);
}

// The services on an open file: the handle's table of operations (HostFile::Ops), which
// its open filled in, serves each under one guarded call.
uint16_t FileClose(FileHandle handle) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    return f->Ops->Close(*f);
}

// The commit of a file (DOS's function 68h): whatever the program has written to it, to the
// device.
uint16_t FileCommit(FileHandle handle) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    Guarded(ServiceCommit, f->HostPath, f->Drive, error,
            [&]() { return f->Ops->Commit(*f); });
    return error;
}

uint16_t FileRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& moved) {
    CheckBreak();
    moved = 0;
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->Access == OpenWrite) return DosAccessDenied;
    uint16_t error = DosOk;
    size_t got = 0;
    Outcome o = Guarded(ServiceRead, f->HostPath, f->Drive, error,
                        [&]() { return f->Ops->Read(*f, buffer, count, got); });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(got);
        f->Position += got;
    }
    return error;
}

uint16_t FileWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& moved) {
    CheckBreak();
    moved = 0;
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->Access == OpenRead) return DosAccessDenied;
    return f->Ops->Write(*f, buffer, count, moved);
}

uint16_t FileSeek(FileHandle handle, int32_t offset, uint8_t origin, uint32_t& position) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (origin > SeekFromEnd) return DosInvalidFunction;
    uint16_t error = DosOk;
    off_t result = 0;
    Outcome o = Guarded(ServiceSeek, f->HostPath, f->Drive, error, [&]() {
        off_t target;
        if (origin == SeekFromStart) {
            target = static_cast<off_t>(static_cast<uint32_t>(offset));  // DOS takes CX:DX unsigned here
        } else if (origin == SeekFromCurrent) {
            target = static_cast<off_t>(f->Position) + offset;
        } else {
            off_t length = 0;
            int err = f->Ops->Length(*f, length);
            if (err != 0) return err;
            target = length + offset;
        }
        if (target < 0) return EINVAL;
        result = target;
        return 0;
    });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        f->Position = static_cast<uint64_t>(result);
        position = static_cast<uint32_t>(result);
    }
    return DosOk;
}

uint16_t FileDelete(TextRef path) {
    CheckBreak();
    NoteViewChange();
    return PathOpsOf(path).Delete(path);
}

uint16_t FileGetAttributes(TextRef path, uint16_t& attributes) {
    CheckBreak();
    return PathOpsOf(path).GetAttributes(path, attributes);
}

uint16_t FileSetAttributes(TextRef path, uint16_t attributes) {
    CheckBreak();
    NoteViewChange();
    return PathOpsOf(path).SetAttributes(path, attributes);
}

uint16_t FileGetTime(FileHandle handle, uint32_t& packedDateTime) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    uint32_t stored = 0;
    Outcome o = Guarded(ServiceGetTime, f->HostPath, f->Drive, error,
                        [&]() { return f->Ops->Time(*f, stored); });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) {
        packedDateTime = 0;
        return DosOk;
    }
    packedDateTime = f->TimeSet ? f->SetTime : stored;
    return DosOk;
}

uint16_t FileSetTime(FileHandle handle, uint32_t packedDateTime) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceSetTime, f->HostPath, f->Drive, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        // Kept for the close, where it is applied after every write, as DOS does.
        f->TimeSet = true;
        f->SetTime = packedDateTime;
    }
    return DosOk;
}

int HostWriteOpenCount() { return WriteOpens; }

int HostOpenHandleCount() {
    int n = 0;
    for (const HostFile& f : Files)
        if (f.Used) ++n;
    return n;
}
