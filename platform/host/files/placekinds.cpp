// Host file services: the dispatch of the services on paths to the kind of place that serves
// them. A drive whose target is a disk image is served by the FAT layer (fat/imagefiles.cpp);
// any other drive shows host directories, and the archives in them as directories: there the
// path is resolved to its place, and the place's directory decides which kind serves the
// entry, a host directory (hostdir/hostfiles.cpp) or an archive (archive/archive.cpp).
#include "platform/host/files/filesinternal.h"

const EntryOps& EntryOpsOf(const Place& p) { return *p.Parent->Ops->Entries; }

// --- the services on a place resolved to a directory of the DOS view ---

uint16_t PlaceOpen(Place& p, uint8_t access, FileHandle& handle) {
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

uint16_t PlaceCreate(Place& p, uint16_t attributes, FileHandle& handle) {
    if (p.Parent == nullptr) return DosAccessDenied;  // a drive's root
    return EntryOpsOf(p).Create(p, attributes, handle);
}

uint16_t PlaceDelete(Place& p) {
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    return EntryOpsOf(p).Delete(p, *e);
}

uint16_t PlaceGetAttributes(Place& p, uint16_t& attributes) {
    if (p.Root) {
        attributes = AttrDirectory;
        return DosOk;
    }
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    return EntryOpsOf(p).GetAttributes(p, *e, attributes);
}

uint16_t PlaceSetAttributes(Place& p, uint16_t attributes) {
    if (p.Root) return DosAccessDenied;
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    if (attributes & (AttrVolume | AttrDirectory)) return DosAccessDenied;
    return EntryOpsOf(p).SetAttributes(p, *e, attributes);
}

uint16_t PlaceChangeDir(Place& p) {
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceChangeDir, p.HostPath, p.Drive, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) return DosOk;
    if (IsPseudoDir(p.Self)) return DosPathNotFound;
    DriveInfo& di = Drives[p.Drive];
    di.CwdPending = false;
    if (p.Canon.size() > 3) di.Cwd.assign(p.Canon, 3, std::string::npos);
    else di.Cwd.clear();
    di.CwdDir = p.Self;  // kept while it is current
    return DosOk;
}

uint16_t PlaceList(Place& p, std::shared_ptr<Listing>& list, Dir*& d, bool& root) {
    d = p.Self;
    root = p.Root;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceFindFirst, p.HostPath, p.Drive, error,
                        [&]() {
                            ReadListing(d);
                            return 0;
                        });
    if (o != Outcome::Done) return error;
    if (d->Pseudo) return DosPathNotFound;
    list = d->List;
    return DosOk;
}

// --- the drives that show host directories ---

static uint16_t ViewOpen(TextRef path, uint8_t access, FileHandle& handle) {
    ReusedPlace reused;
    Place& p = reused.P;
    uint16_t r = ResolveFile(path, p);
    if (r != DosOk) return r;
    return PlaceOpen(p, access, handle);
}

static uint16_t ViewCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r == DosPathNotFound) return r;
    return PlaceCreate(p, attributes, handle);
}

static uint16_t ViewDelete(TextRef path) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    return PlaceDelete(p);
}

static uint16_t ViewGetAttributes(TextRef path, uint16_t& attributes) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    return PlaceGetAttributes(p, attributes);
}

static uint16_t ViewSetAttributes(TextRef path, uint16_t attributes) {
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    return PlaceSetAttributes(p, attributes);
}

static uint16_t ViewChangeDir(TextRef path) {
    ReusedPlace reused;
    Place& p = reused.P;
    // The change to the place the user named goes by its spelling as typed (ResolveNamed);
    // what it found is kept for the refusal's reason, or for a file to check alone.
    static std::string typed;
    if (TypedSpellingOf(path, typed)) {
        NamedKind kind = ResolveNamed(TextRef(typed.data(), static_cast<uint8_t>(typed.size())), p);
        NoteNamedPlace(kind, p.Canon);
        if (kind != NamedKind::Directory) return DosPathNotFound;
    } else {
        uint16_t r = Resolve(path, p);
        if (r != DosOk || p.Self == nullptr) return DosPathNotFound;
    }
    return PlaceChangeDir(p);
}

static uint16_t ViewList(TextRef dirPart, std::shared_ptr<Listing>& list, Dir*& d, bool& root) {
    ReusedPlace reused;  // the walk lists every directory it enters
    Place& p = reused.P;
    uint16_t r = Resolve(dirPart, p);
    if (r != DosOk || p.Self == nullptr) return DosPathNotFound;
    return PlaceList(p, list, d, root);
}

static std::string ViewHostPath(TextRef path) {
    Place p;
    if (Resolve(path, p) != DosOk) return "";
    return p.HostPath.empty() ? "/" : p.HostPath;
}

const PathOps HostViewPathOps = {ViewOpen,      ViewCreate, ViewDelete,   ViewGetAttributes, ViewSetAttributes,
                                 ViewChangeDir, ViewList,   HostDiskFree, ViewHostPath};

// The table the drive's mount chose; the host view's for a drive that none chose.
const PathOps& PathOpsOfDrive(uint8_t drive) {
    const PathOps* ops = drive < 26 ? Drives[drive].Ops : nullptr;
    return ops != nullptr ? *ops : HostViewPathOps;
}
const PathOps& PathOpsOf(TextRef path) { return PathOpsOfDrive(DriveOfPath(path)); }
