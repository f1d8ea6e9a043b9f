// Host file services: the dispatch of the services on paths to the kind of place that serves
// them. A drive whose target is a disk image is served by the FAT layer (fat/imagefiles.cpp);
// any other drive shows host directories, and the archives in them as directories: there the
// path is resolved to its place, and the place's directory decides which kind serves the
// entry, a host directory (hostdir/hostfiles.cpp) or an archive (archive/archive.cpp).
#include "platform/host/files/filesinternal.h"

const EntryOps& EntryOpsOf(const Place& p) { return InArchive(p.Parent) ? ArchiveEntryOps : HostDirectoryEntryOps; }

// --- the drives that show host directories ---

static uint16_t ViewOpen(TextRef path, uint8_t access, FileHandle& handle) {
    ReusedPlace reused;
    Place& p = reused.P;
    uint16_t r = ResolveFile(path, p);
    if (r != DosOk) return r;
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    // Mostly the text of the file opened before, of the same directory: only the name changes.
    if (!p.Texts) BuildHostPath(p.HostPath, p.Parent, e->Host);
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    uint16_t opened = EntryOpsOf(p).Open(p, *e, access, index);
    if (opened == DosOk) handle = h;
    return opened;
}

static uint16_t ViewCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r == DosPathNotFound) return r;
    if (p.Parent == nullptr) return DosAccessDenied;  // a drive's root
    return EntryOpsOf(p).Create(p, attributes, handle);
}

static uint16_t ViewDelete(TextRef path) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    return EntryOpsOf(p).Delete(p, *e);
}

static uint16_t ViewGetAttributes(TextRef path, uint16_t& attributes) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    if (p.Root) {
        attributes = AttrDirectory;
        return DosOk;
    }
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    return EntryOpsOf(p).GetAttributes(p, *e, attributes);
}

static uint16_t ViewSetAttributes(TextRef path, uint16_t attributes) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    if (p.Root) return DosAccessDenied;
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    if (attributes & (AttrVolume | AttrDirectory)) return DosAccessDenied;
    return EntryOpsOf(p).SetAttributes(p, *e, attributes);
}

static const PathOps HostViewPathOps = {ViewOpen, ViewCreate, ViewDelete, ViewGetAttributes, ViewSetAttributes};

const PathOps& PathOpsOf(TextRef path) { return IsImageDrive(DriveOfPath(path)) ? ImagePathOps : HostViewPathOps; }
