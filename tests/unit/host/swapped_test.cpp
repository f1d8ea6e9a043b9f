// An entry that the listing showed as a regular file and that is replaced, before the program
// opens it, by a FIFO, a device or a link to one is never opened: not by the walk's open, not
// by the open of a file held since its listing. Watched at the replacement itself (inotify's
// IN_OPEN, which any open of it raises, even one that fails at once afterwards).
#include <sys/inotify.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/readahead.h"
#include "scan/walk.h"
#include "tests/unit/host/hostfixture.h"

namespace {

// The entry put in the file's place at the program's next open of it, once.
std::string SwapFrom, SwapTo;
void SwapAtOpen(const char*) {
    if (SwapFrom.empty()) return;
    if (rename(SwapFrom.c_str(), SwapTo.c_str()) != 0) ADD_FAILURE() << "rename " << SwapFrom;
    SwapFrom.clear();
}

class SwappedTest : public HostTest {
protected:
    void TearDown() override {
        SwapFrom.clear();
        HostTest::TearDown();
    }
    static void GivePlan() {
        ReadAheadPlan plan{};
        plan.Selected = FileSelected;
        SearchRec rec{};
        ReadAheadDirectory(plan, rec);
    }
};

enum class Kind { Fifo, LinkToFifo, Device, LinkToDevice };
enum class Open { Walk, Held };

TEST_F(SwappedTest, AFifoOrDevicePutInAFilesPlaceIsNeverOpened) {
    struct Case {
        Kind What;
        Open Which;
        const char* Name;
    } const cases[] = {
        {Kind::Fifo, Open::Walk, "FIFO, walk's open"},
        {Kind::Fifo, Open::Held, "FIFO, held open"},
        {Kind::LinkToFifo, Open::Walk, "link to a FIFO, walk's open"},
        {Kind::LinkToFifo, Open::Held, "link to a FIFO, held open"},
        {Kind::Device, Open::Walk, "device, walk's open"},
        {Kind::Device, Open::Held, "device, held open"},
        {Kind::LinkToDevice, Open::Walk, "link to a device, walk's open"},
        {Kind::LinkToDevice, Open::Held, "link to a device, held open"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HostReset();  // no plan of a walk from the case before: no file held but where asked
        HostSetTestMode(true);
        HostMountDrive('D', Root);
        std::string dir = "d" + std::to_string(++n);
        MakeDir(dir);
        Write(dir + "/PROG.COM", std::string(3000, 'A'));
        // The watched thing (a FIFO or a device like /dev/null), and what replaces the file.
        std::string target = Host(dir + "-target");
        bool device = c.What == Kind::Device || c.What == Kind::LinkToDevice;
        if (device) {
            if (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                if (geteuid() != 0) continue;  // only root makes devices
                FAIL() << "mknod";
            }
        } else {
            ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
        }
        std::string replacement = target;
        if (c.What == Kind::LinkToFifo || c.What == Kind::LinkToDevice) {
            replacement = Host(dir + "-link");
            ASSERT_EQ(symlink(target.c_str(), replacement.c_str()), 0);
        }
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);

        std::string path = "D:\\" + dir + "\\PROG.COM";
        std::string pattern = "D:\\" + dir + "\\*.*";
        SwapFrom = replacement;
        SwapTo = Host(dir + "/PROG.COM");
        HostWatchFileOpens(SwapAtOpen);
        if (c.Which == Open::Walk) {
            // The entry is listed as a file; the open finds the replacement.
            std::vector<std::string> names = Names(pattern.c_str());
            EXPECT_NE(std::find(names.begin(), names.end(), "PROG.COM"), names.end());
            FileHandle h;
            EXPECT_NE(FileOpen(TextRef(path.c_str()), OpenRead, h), DosOk);
        } else {
            GivePlan();
            SearchRec rec;
            ASSERT_EQ(FindFirst(TextRef(pattern.c_str()), 0x37, rec), DosOk);
            EXPECT_EQ(HostHeldFileCount(), 0);
            while (FindNext(rec) == DosOk) {}
        }
        EXPECT_TRUE(SwapFrom.empty()) << "the open was not made";
        HostWatchFileOpens(nullptr);
        char events[4096];
        ssize_t got = read(watch, events, sizeof events);
        EXPECT_LT(got, 0) << "the replacement was opened";
        close(watch);
        FileHandle h;
        EXPECT_NE(FileOpen(TextRef(path.c_str()), OpenRead, h), DosOk);  // nor by name later
        EXPECT_LT(read(watch, events, sizeof events), 0);
    }
}

}  // namespace
