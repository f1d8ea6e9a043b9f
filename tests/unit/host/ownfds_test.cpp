// The host's open of a regular file goes through the descriptor table of the thread that
// opens: a reader that has left the walk's table for one of its own (as the first reader
// does) and opens first must leave the walk's opens working and aimed at the file asked for,
// and its own opens must find its own descriptors.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/host/files/filesinternal.h"
#include "tests/unit/host/hostfixture.h"

namespace {

class OwnDescriptorsTest : public HostTest {};

// Opens `name` in `dir` as a regular file, reads it whole and closes it; the text read, or
// "(open failed)".
std::string ReadRegular(int dir, const char* name) {
    struct stat st;
    int fd = OpenRegularAt(dir, name, O_RDONLY, st);
    if (fd < 0) return "(open failed)";
    char buffer[64];
    ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    close(fd);
    return n < 0 ? "(read failed)" : std::string(buffer, static_cast<size_t>(n));
}

TEST_F(OwnDescriptorsTest, AThreadWithATableOfItsOwnOpensFirstAndBothFindTheirFiles) {
    Write("A.TXT", "the walk's file");
    Write("B.TXT", "the reader's file");
    std::string fromReader;
    std::thread reader([&] {
        // A table of its own, without the walk's descriptors, as the first reader takes.
        ASSERT_EQ(syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_UNSHARE), 0);
        int dir = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        fromReader = ReadRegular(dir, "B.TXT");
        close(dir);
    });
    reader.join();
    EXPECT_EQ(fromReader, "the reader's file");
    int dir = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(ReadRegular(dir, "A.TXT"), "the walk's file");
    close(dir);
}

}  // namespace
