// The stand-in child run of the resident-virus tests. It acts through the program's own DOS
// services, as a resident infector would through interrupt 21h.
#include "tests/unit/residenttest/residentfixture.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>

namespace residenttest {

// Plays the program that is started: FakeChildRun records the file it is given in Seen, changes it
// as Plan says and returns the planned result. Tests set Plan beforehand and look at Seen and
// OutputAtChildRun afterwards; these globals outlive a run, so a test that loops over cases clears
// them itself.
ChildPlan Plan;
std::vector<ChildSeen> Seen;
std::string DriveCRoot;
std::string OutputAtChildRun;

static bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Appends `count` zero bytes to the file through DOS open, seek and write.
static void AppendZeros(const std::string& dosPath, int32_t count) {
    FileHandle handle;
    if (FileOpen(TextRef(dosPath.c_str()), OpenReadWrite, handle) != DosOk) return;
    uint32_t position;
    FileSeek(handle, 0, SeekFromEnd, position);
    std::string zeros(static_cast<size_t>(count), '\0');
    uint16_t moved;
    // The length is passed as 16 bits, so count must not exceed 65535.
    FileWrite(handle, zeros.data(), static_cast<uint16_t>(count), moved);
    FileClose(handle);
}

uint16_t FakeChildRun(const std::string& hostPath, const std::string& tail) {
    // Has to come before the push_back: an empty Seen marks the first run since the last clear.
    if (Seen.empty()) OutputAtChildRun = HostTakeOutput();
    ChildSeen seen;
    seen.HostPath = hostPath;
    seen.Name = hostPath.substr(hostPath.rfind('/') + 1);
    seen.Tail = tail;
    seen.Bytes = ReadHost(hostPath);
    struct stat st;
    memset(&seen.Stamp, 0, sizeof seen.Stamp);
    if (stat(hostPath.c_str(), &st) == 0) gmtime_r(&st.st_mtime, &seen.Stamp);
    // Recorded before the plan acts, so Bytes holds the ungrown file and a refused run counts too.
    Seen.push_back(seen);

    bool exe = EndsWith(seen.Name, ".EXE");
    uint16_t result = exe ? Plan.ExeResult : Plan.ComResult;
    if (result != DosOk) return result;
    std::string dos = DosPathOf(hostPath);
    int32_t growth = exe ? Plan.ExeGrowth : Plan.ComGrowth;
    if (growth > 0) AppendZeros(dos, growth);
    // Follows the growth, which has to open the file for writing.
    if (Plan.ReadOnly) FileSetAttributes(TextRef(dos.c_str()), AttrReadOnly);
    // A negative size means no companion; 0 creates an empty one.
    if (exe && Plan.CompanionSize >= 0) {
        std::string companion = dos.substr(0, dos.size() - 4) + ".COM";
        FileHandle handle;
        if (FileCreate(TextRef(companion.c_str()), 0, handle) == DosOk) {
            std::string bytes(static_cast<size_t>(Plan.CompanionSize), '\0');
            uint16_t moved;
            if (!bytes.empty()) FileWrite(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), moved);
            FileClose(handle);
        }
    }
    if (Plan.DeleteIt) FileDelete(TextRef(dos.c_str()));
    return DosOk;
}

std::vector<std::string> ResidentTest::Entries(const std::string& relative) const {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list.
    if (DIR* d = opendir((Root + "/" + relative).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, and tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace residenttest
