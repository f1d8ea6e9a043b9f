// File sharing settings over the host platform: the retries given to DOS, and the default
// open mode after the start-up, also when DOS refuses the retry call.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/sharing.h"

namespace {

class SharingSettings : public ::testing::Test {
protected:
    void SetUp() override {
        HostReset();
        HostSetTestMode(true);
        DefaultOpenMode = 2;  // as at the start of the program
    }
    void TearDown() override {
        HostRefuseSharingRetry(false);
        HostSetTestMode(false);
    }
};

TEST_F(SharingSettings, FiveRetriesWithDelayTenAndOpenMode80h) {
    FileSharingSettings();
    uint16_t retries = 0, delay = 0;
    int calls = 0;
    HostLastSharingRetry(retries, delay, calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(retries, 5);
    EXPECT_EQ(delay, 10);
    EXPECT_EQ(DefaultOpenMode, 0x80);
}

TEST_F(SharingSettings, RefusedRetryCallStillGivesOpenMode80h) {
    HostRefuseSharingRetry(true);
    EXPECT_FALSE(SetSharingRetry(5, 10));
    FileSharingSettings();
    EXPECT_EQ(DefaultOpenMode, 0x80);
}

TEST_F(SharingSettings, AcceptedRetryCallIsReported) { EXPECT_TRUE(SetSharingRetry(3, 1)); }

TEST_F(SharingSettings, OnlyTheStartModeIsReplaced) {
    DefaultOpenMode = 0x42;
    FileSharingSettings();
    EXPECT_EQ(DefaultOpenMode, 0x42);
}

TEST_F(SharingSettings, OpenModeOfTheRunOpensAReadOnlyFile) {
    char directory[] = "/tmp/kkorvu-sharing-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string file = std::string(directory) + "/RO.COM";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("inert", f);
    fclose(f);
    chmod(file.c_str(), 0444);
    HostMountDrive('D', directory);
    FileSharingSettings();
    FileHandle handle = 0;
    EXPECT_EQ(FileOpen("D:\\RO.COM", DefaultOpenMode, handle), DosOk);
    FileClose(handle);
    EXPECT_NE(FileOpen("D:\\RO.COM", 0x82, handle), DosOk);  // write access is refused
    chmod(file.c_str(), 0644);
    unlink(file.c_str());
    rmdir(directory);
}

}  // namespace
