// The host's speed-ups, each behind a switch of its own. Every speed-up is an addition to a
// plain path that gives the same answers: with its switch off the code takes the plain path
// (a test compares the two; KKORVU_TEST_PLAIN=1 turns every one off for a run of the program,
// see environment.cpp). All are on by default; a switch costs a load and a branch.
#ifndef KKORVU_PLATFORM_HOST_FASTPATHS_H
#define KKORVU_PLATFORM_HOST_FASTPATHS_H

struct HostFastPaths {
    // Resolution (resolution.cpp): the last four directories resolved, found again from the
    // path's text (a path below one of them is resolved from its listing at once, without
    // splitting). They stand for elements of Prefixes and go with it. Off: every path is
    // split and walked (from Prefixes when on, else from the drive's root).
    bool RecentDirs = true;
    // Resolution: a bare name (the walk's change into a subdirectory) resolved as the text of
    // the current directory's path, a backslash and the name, by the short way of RecentDirs.
    // Off: such a name is split and walked with the current directory's components (from
    // Prefixes when on).
    bool BareNames = true;
    // Resolution: the directories resolved lately (at most 64), by the text of their path
    // (Prefixes). Off: every directory is found from the drive's root, component by component.
    bool Prefixes = true;
    // Listings (listings.cpp) and opens (handles.cpp): the files that the walk's rule takes,
    // opened as their directory is listed and held (at most 64) for the walk's open. Off:
    // every entry is looked at by name, every open goes by the file's path.
    bool HeldFiles = true;
    // Times (listings.cpp): DOS times from cached quarter hours and the time converted last.
    // Off: the host converts every time (localtime_r).
    bool TimeCache = true;
    // Buffers kept from one call to the next: the resolution's texts and the place of an
    // open, the listing's work space and record buffer, the child directory's path, and the
    // entries of host listings gone with their names' buffers (listings.cpp). Off: each call
    // has buffers of its own, each listing new entries.
    bool ReusedBuffers = true;
    // Listings and searches: a listing whose every name is its own short name takes them in
    // one pass; the records already in host-name order are not sorted; a search for "*.*"
    // takes every entry without matching; the entry that a search delivered last, and the
    // subdirectory given last, are found without a look-up. Off: the short names are
    // assigned, the entries sorted, every name matched, every entry and directory looked up.
    bool Listings = true;
    // Listings (listings.cpp): a directory that a reader listed ahead of the walk, unchanged
    // since, listed from the reader's records and their status (TakeReadersListing). Off:
    // the walk reads every directory's records and looks at every entry itself.
    bool ReadersListings = true;

    static HostFastPaths AllOff() {
        HostFastPaths off;
        off.RecentDirs = off.BareNames = off.Prefixes = off.HeldFiles = off.TimeCache = off.ReusedBuffers = off.Listings =
            off.ReadersListings = false;
        return off;
    }
};

// The switches of this run: all on, unless KKORVU_TEST_PLAIN or a test turned some off.
extern HostFastPaths FastPaths;

// `shared`, the buffer kept from call to call, when reused buffers are on; else `own`, the
// caller's fresh one.
template <class T>
inline T& ReusedOr(T& shared, T& own) {
    return FastPaths.ReusedBuffers ? shared : own;
}

// KKORVU_TEST_PLAIN, a variable for the tests of the program (environment.cpp checks its value
// with the program's other variables): true when it asks for the plain paths alone.
bool PlainPathsAsked();

#endif
