// Host file services: find first and find next, over the listing that the kind of place of
// the directory gives (PathOps::List).
#include "platform/host/files/fastpaths.h"
#include "platform/host/files/filesinternal.h"

static const uint8_t SearchMagic0 = 'K', SearchMagic1 = 'H';
static std::vector<Search> Searches;
static std::vector<uint32_t> FreeSearches;
static uint32_t SearchGeneration;  // kept across resets: an old record never names a new search

void SearchesReset() {
    Searches.clear();
    FreeSearches.clear();
}

static void FreeSearch(uint32_t id) {
    if (id >= Searches.size() || !Searches[id].Used) return;
    Search& s = Searches[id];
    // A listing read to the end lets its directory's listing go, when nothing else holds it:
    // the walk has left the directory (a later use reads it again, with the same names).
    if (s.D != nullptr && s.D->List == s.List && s.List.use_count() == 2) s.D->List.reset();
    Searches[id].Used = false;
    Searches[id].List.reset();
    Searches[id].D = nullptr;  // the directory may go idle now
    FreeSearches.push_back(id);
}

static void DeliverEntry(SearchRec& rec, const char* name, uint8_t attr, uint32_t time, uint32_t size) {
    rec.Attr = attr;
    rec.Time = time;
    rec.Size = size;
    memset(rec.Name, 0, sizeof rec.Name);
    memcpy(rec.Name, name, strnlen(name, 12));
}

static bool IsWildcardAll(const char p[11]) {
    for (int i = 0; i < 11; ++i)
        if (p[i] != '?') return false;
    return true;
}

// "." and ".." of a search, where the mask and the pattern take them; false when neither is
// left to deliver.
__attribute__((noinline)) static bool AdvanceDots(Search& s, SearchRec& rec) {
    while (s.DotsLeft > 0) {
        const char* name = s.DotsLeft == 2 ? "." : "..";
        --s.DotsLeft;
        if ((s.Mask & AttrDirectory) == 0) continue;
        char t[11];
        memset(t, ' ', 11);
        memcpy(t, name, strlen(name));
        bool match = s.All || memcmp(t, s.Pattern, 11) == 0;
        if (!match) continue;
        DeliverEntry(rec, name, AttrDirectory, s.D->OwnTime, 0);
        return true;
    }
    return false;
}

// The next entry of the search's listing from s.Next that `match` takes and the mask lets
// through; false when none is left.
template <class Match>
static inline bool NextListed(Search& s, SearchRec& rec, Match match) {
    const Listing* list = s.List.get();
    const Entry* entries = list->Entries.data();
    const size_t count = list->Entries.size();
    const uint8_t refused = static_cast<uint8_t>((AttrHidden | AttrSystem | AttrDirectory) & ~s.Mask);
    for (size_t i = s.Next; i < count; ++i) {
        const Entry& e = entries[i];
        if (e.Gone || (e.Attr & refused) != 0 || !match(e)) continue;
        s.Next = i + 1;
        rec.Attr = e.Attr;
        rec.Time = e.Time;
        rec.Size = e.Size;
        static_assert(sizeof rec.Name == sizeof e.Dos, "short names of 12 characters");
        memcpy(rec.Name, e.Dos, sizeof rec.Name);  // zeros after the name
        if (s.D != nullptr && s.D->List.get() == list) s.D->Hint = static_cast<uint32_t>(i);
        return true;
    }
    s.Next = count;
    return false;
}

__attribute__((noinline)) static bool NextMatching(Search& s, SearchRec& rec) {
    return NextListed(s, rec, [&s](const Entry& e) { return MatchesTemplate(s.Pattern, e.Dos); });
}

// The next entry of the search that matches its pattern and mask; false when none is left.
static inline __attribute__((always_inline)) bool Advance(Search& s, SearchRec& rec) {
    if (s.DotsLeft > 0 && AdvanceDots(s, rec)) return true;
    if (s.Mask == AttrVolume) return false;  // a volume label search: the host has none
    if (!s.All || !FastPaths.Listings) return NextMatching(s, rec);
    return NextListed(s, rec, [](const Entry&) { return true; });  // "*.*", as the walk searches
}

uint16_t FindFirst(TextRef pattern, uint16_t attributes, SearchRec& record) {
    CheckBreak();
    memset(record.Reserved, 0, sizeof record.Reserved);
    uint8_t len = pattern.Len > DosPathLimit ? DosPathLimit : pattern.Len;
    int split = -1;
    for (int i = 0; i < len; ++i)
        if (IsSeparator(pattern.Chars[i]) || (i == 1 && pattern.Chars[i] == ':')) split = i;
    // The directory part keeps its final separator only for the root ("C:\", "\").
    int dirLen = split < 0 ? 0 : split + 1;
    if (dirLen > 0 && IsSeparator(pattern.Chars[split]) && !(split == 0 || (split == 2 && pattern.Chars[1] == ':')))
        dirLen = split;
    TextRef dirPart(pattern.Chars, static_cast<uint8_t>(dirLen));
    const char* name = pattern.Chars + (split + 1);
    size_t nameLen = static_cast<size_t>(len - (split + 1));
    Dir* d = nullptr;
    std::shared_ptr<Listing> list;
    bool root = false;
    uint16_t listed = PathOpsOf(dirPart).List(dirPart, list, d, root);
    if (listed != DosOk) return listed;
    if (nameLen == 0) return DosNoMoreFiles;
    uint32_t id;
    if (!FreeSearches.empty()) {
        id = FreeSearches.back();
        FreeSearches.pop_back();
    } else {
        id = static_cast<uint32_t>(Searches.size());
        Searches.emplace_back();
    }
    Search& s = Searches[id];
    s.Used = true;
    s.Generation = ++SearchGeneration;
    s.List = std::move(list);  // the search alone holds it with its directory (FreeSearch)
    s.D = d;
    s.Next = 0;
    s.DotsLeft = root ? 0 : 2;
    s.Mask = static_cast<uint8_t>(attributes);
    ToTemplate(name, nameLen, s.Pattern);
    s.All = IsWildcardAll(s.Pattern);
    record.Reserved[0] = SearchMagic0;
    record.Reserved[1] = SearchMagic1;
    memcpy(&record.Reserved[2], &id, 4);
    memcpy(&record.Reserved[6], &s.Generation, 4);
    if (Advance(s, record)) return DosOk;
    FreeSearch(id);
    memset(record.Reserved, 0, sizeof record.Reserved);
    return DosNoMoreFiles;
}

uint16_t FindNext(SearchRec& record) {
    CheckBreak();
    if (record.Reserved[0] != SearchMagic0 || record.Reserved[1] != SearchMagic1) return DosNoMoreFiles;
    uint32_t id, generation;
    memcpy(&id, &record.Reserved[2], 4);
    memcpy(&generation, &record.Reserved[6], 4);
    if (id >= Searches.size() || !Searches[id].Used || Searches[id].Generation != generation) return DosNoMoreFiles;
    if (Advance(Searches[id], record)) return DosOk;
    FreeSearch(id);
    memset(record.Reserved, 0, sizeof record.Reserved);
    return DosNoMoreFiles;
}

// The directory of the host's files that the search of `record` lists (null for none, and
// for a directory of an image drive).
Dir* SearchedDirectory(const SearchRec& record) {
    if (record.Reserved[0] != SearchMagic0 || record.Reserved[1] != SearchMagic1) return nullptr;
    uint32_t id, generation;
    memcpy(&id, &record.Reserved[2], 4);
    memcpy(&generation, &record.Reserved[6], 4);
    if (id >= Searches.size() || !Searches[id].Used || Searches[id].Generation != generation) return nullptr;
    return Searches[id].D;
}
