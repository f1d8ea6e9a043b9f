// A directory that a reader listed ahead of the walk and that has not changed since is listed
// from the reader's records: its directories and the files the walk's rule cannot take by
// their name keep the status the reader saw, while every file the rule may take is looked at
// (or opened and held) by the listing itself, so that what is checked follows from its size
// now. A directory changed since (a name added) is listed anew, and a reader's listing is
// taken once.
#include <map>

#include "platform/readahead.h"
#include "scan/walk.h"
#include "tests/unit/host/hostfixture.h"

namespace {

class ReadersListingTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The walk gives its plan at the start of a directory: the listings know its rule.
        ReadAheadPlan plan{};
        plan.Selected = FileSelected;
        SearchRec rec{};
        ReadAheadDirectory(plan, rec);
        MakeDir("sub");
        MakeDir("sub/INNER");
        Write("sub/DATA.TXT", std::string(100, 'D'));
        Write("sub/PROG.COM", std::string(100, 'P'));  // too small for the rule, as yet
        Write("sub/BIG.EXE", std::string(3000, 'B'));
    }
    // Name -> size of every entry of D:\SUB, as a search shows them; `held`, when given, the
    // files held open for the walk once the search has begun.
    static std::map<std::string, uint32_t> Sizes(int* held = nullptr) {
        std::map<std::string, uint32_t> out;
        SearchRec rec;
        uint16_t err = FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec);
        if (held != nullptr) *held = HostHeldFileCount();
        for (; err == DosOk; err = FindNext(rec)) out[rec.Name] = rec.Size;
        return out;
    }
};

TEST_F(ReadersListingTest, AnUnchangedDirectoryIsListedFromTheReadersRecords) {
    ASSERT_TRUE(HostListAhead(Host("sub")));
    // The files change after the reader's listing; the directory does not (no name is added,
    // removed or renamed).
    Write("sub/DATA.TXT", std::string(5000, 'D'));
    Write("sub/PROG.COM", std::string(3000, 'P'));
    int held = 0;
    std::map<std::string, uint32_t> sizes = Sizes(&held);
    EXPECT_EQ(sizes.size(), 6u);  // ".", "..", INNER and three files
    EXPECT_EQ(sizes["INNER"], 0u);
    EXPECT_EQ(sizes["DATA.TXT"], 100u);   // as the reader saw it
    EXPECT_EQ(sizes["PROG.COM"], 3000u);  // looked at again: the rule takes it now
    EXPECT_EQ(sizes["BIG.EXE"], 3000u);
    EXPECT_EQ(held, 2);  // PROG.COM and BIG.EXE, held for the walk's opens
    // Taken once: the next reading of the directory (after a change by the program) is its own.
    FileHandle h;
    ASSERT_EQ(FileCreate(TextRef("D:\\SUB\\NEW.TXT"), 0, h), DosOk);
    ASSERT_EQ(FileClose(h), DosOk);
    sizes = Sizes();
    EXPECT_EQ(sizes["DATA.TXT"], 5000u);
    EXPECT_EQ(sizes.count("NEW.TXT"), 1u);
}

TEST_F(ReadersListingTest, ADirectoryChangedSinceIsListedAnew) {
    ASSERT_TRUE(HostListAhead(Host("sub")));
    // The host's times of change may be as coarse as its clock's tick: a change made later
    // than that changes them for sure.
    usleep(20000);
    Write("sub/DATA.TXT", std::string(5000, 'D'));
    Write("sub/ADDED.TXT", "new");
    std::map<std::string, uint32_t> sizes = Sizes();
    EXPECT_EQ(sizes.size(), 7u);
    EXPECT_EQ(sizes["DATA.TXT"], 5000u);
    EXPECT_EQ(sizes["ADDED.TXT"], 3u);
}

TEST_F(ReadersListingTest, ThePlainPathListsEveryDirectoryItself) {
    HostFastPaths paths = HostFastPathsNow();
    HostFastPaths plain = paths;
    plain.ReadersListings = false;
    HostSetFastPaths(plain);
    ASSERT_TRUE(HostListAhead(Host("sub")));
    Write("sub/DATA.TXT", std::string(5000, 'D'));
    EXPECT_EQ(Sizes()["DATA.TXT"], 5000u);
    HostSetFastPaths(paths);
}

}  // namespace
