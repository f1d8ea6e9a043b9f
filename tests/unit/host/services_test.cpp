// What each DOS service answers when its host call meets a critical error (a write-protected
// disk) and the user answers ignore or fail, on a drive of host directories and on a disk
// image: the same answer on both kinds, the service's own (an open or a create that is
// ignored still has no handle to give; an ignored search finds no more files; the others
// report done with nothing done).
#include "tests/unit/fatimage/fatfixture.h"
#include "tests/unit/host/hostfixture.h"

namespace {

int RoutineCalls;
uint8_t Answer;
void Routine(Registers& frame) {
    ++RoutineCalls;
    frame.AX = MakeWord(HighByte(frame.AX), Answer);
}

class ServiceAnswerTest : public HostTest {
protected:
    fattest::Image Im;
    void SetUp() override {
        HostTest::SetUp();
        Write("F.BIN", "0123456789");
        Im = fattest::MakeImage(fattest::Kind::Floppy1440, Root);
        fattest::MustRun("mcopy -i " + Im.MtoolsImage() + " '" + Host("F.BIN") + "' ::/F.BIN");
        HostMountDrive('E', Im.Path);
        RoutineCalls = 0;
        CriticalErrorRoutine = Routine;
        SetIntVec(0x24, CriticalErrorEntry());
    }
};

enum class Call { Open, Create, Delete, GetAttributes, SetAttributes, FindFirst };

uint16_t Make(Call call, char drive, uint16_t& attributes) {
    std::string file = std::string(1, drive) + ":\\F.BIN";
    FileHandle h = 0;
    uint16_t r = DosOk;
    switch (call) {
    case Call::Open:
        r = FileOpen(TextRef(file.c_str()), OpenRead, h);
        break;
    case Call::Create:
        r = FileCreate(TextRef(file.c_str()), 0, h);
        break;
    case Call::Delete: r = FileDelete(TextRef(file.c_str())); break;
    case Call::GetAttributes: r = FileGetAttributes(TextRef(file.c_str()), attributes); break;
    case Call::SetAttributes: r = FileSetAttributes(TextRef(file.c_str()), AttrReadOnly); break;
    case Call::FindFirst: {
        SearchRec record;
        std::string pattern = std::string(1, drive) + ":\\*.*";
        r = FindFirst(TextRef(pattern.c_str()), 0, record);
        break;
    }
    }
    if (r == DosOk && h != 0) FileClose(h);
    return r;
}

TEST_F(ServiceAnswerTest, IgnoredAndFailedCriticalErrorsAnswerAsTheService) {
    struct Case {
        Call C;
        HostOp Op;
        uint8_t Answer;  // 0 ignore, 3 fail
        uint16_t Result;
    } cases[] = {
        {Call::Open, HostOp::Open, 0, 83},
        {Call::Create, HostOp::Create, 0, 83},
        {Call::Delete, HostOp::Delete, 0, DosOk},
        {Call::GetAttributes, HostOp::GetAttributes, 0, DosOk},
        {Call::SetAttributes, HostOp::SetAttributes, 0, DosOk},
        {Call::FindFirst, HostOp::FindFirst, 0, DosNoMoreFiles},
        {Call::Open, HostOp::Open, 3, 83},
        {Call::Delete, HostOp::Delete, 3, 83},
        {Call::GetAttributes, HostOp::GetAttributes, 3, 83},
        {Call::FindFirst, HostOp::FindFirst, 3, 83},
    };
    for (char drive : {'D', 'E'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, drive) + ": case " + std::to_string(&c - cases));
            HostClearFaults();
            HostInjectFault(c.Op, "", EROFS);
            RoutineCalls = 0;
            Answer = c.Answer;
            uint16_t attributes = 0xFFFF;
            EXPECT_EQ(Make(c.C, drive, attributes), c.Result);
            EXPECT_EQ(RoutineCalls, 1);
            if (c.C == Call::GetAttributes && c.Answer == 0) EXPECT_EQ(attributes, 0);
            HostClearFaults();
            uint16_t now = 0;
            EXPECT_EQ(FileGetAttributes(TextRef((std::string(1, drive) + ":\\F.BIN").c_str()), now), DosOk)
                << "nothing done: the file is still there";
            EXPECT_EQ(now & AttrReadOnly, 0) << "nothing done: no attribute set";
        }
    }
}

// A refused seek is an invalid function to DOS, a refused read access denied.
TEST_F(ServiceAnswerTest, PlainErrorsAreTheServicesOwn) {
    for (char drive : {'D', 'E'}) {
        SCOPED_TRACE(std::string(1, drive) + ":");
        std::string file = std::string(1, drive) + ":\\F.BIN";
        FileHandle h;
        ASSERT_EQ(FileOpen(TextRef(file.c_str()), OpenRead, h), DosOk);
        HostInjectFault(HostOp::Seek, "", EACCES, 1, true);
        uint32_t at = 0;
        EXPECT_EQ(FileSeek(h, 0, SeekFromEnd, at), 1);  // invalid function
        HostInjectFault(HostOp::Read, "", EACCES, 1, true);
        char buffer[4];
        uint16_t moved = 99;
        EXPECT_EQ(FileRead(h, buffer, 4, moved), DosAccessDenied);
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(RoutineCalls, 0);
        HostClearFaults();
        FileClose(h);
    }
}

}  // namespace
