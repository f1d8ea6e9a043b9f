// The sample maker's layouts, read back with the locator: entry at the clean program's end,
// signature 1 or 2 in its window, signature 3 and the saved start in the decoded body, and
// the clean program back from the saved start and the cut.
#include <gtest/gtest.h>

#include "scan/locator.h"
#include "tools/samplelayout.h"

namespace {

using sample::Bytes;
using sample::Kind;

struct LayoutCase {
    const char* Name;
    Kind CleanKind;
    Kind How;
    int Sig;
    int At;
    size_t Tail;
};

TEST(SampleLayout, InfectedCopiesReadBack) {
    const LayoutCase cases[] = {
        {"COM, signature 1 at 0, 1644", Kind::Com, Kind::Com, 1, 0, 1644},
        {"COM with skip bytes, signature 2 at 30, 1691", Kind::Com, Kind::ComSkip, 2, 30, 1691},
        {"MZ, signature 1 at 14, 1644", Kind::ExeMz, Kind::ExeMz, 1, 14, 1644},
        {"ZM from MZ, signature 2 at 8 covering the key", Kind::ExeMz, Kind::ExeZm, 2, 8, 6000},
        {"ZM from ZM, odd size", Kind::ExeZm, Kind::ExeZm, 1, 3, 1644},
    };
    for (const auto& c : cases) {
        for (size_t size : {size_t(1641), size_t(4099), size_t(30001)}) {
            Bytes clean = sample::CleanProgram(c.CleanKind, size);
            sample::InfectOptions o;
            o.HowReached = c.How;
            o.SignatureNumber = c.Sig;
            o.SignatureAt = c.At;
            o.TailSize = c.Tail;
            o.Signature3At = 38;
            std::string error;
            Bytes infected = sample::Infect(clean, o, error);
            ASSERT_EQ(error, "") << c.Name;
            ASSERT_EQ(infected.size(), clean.size() + c.Tail) << c.Name;
            uint32_t entry = FindEntryPoint(infected.data(), HeaderSize);
            ASSERT_EQ(entry, clean.size()) << c.Name << " size " << size;
            Bytes body(infected.begin() + entry, infected.end());
            uint16_t count = static_cast<uint16_t>(body.size() > 5001 ? 5001 : body.size());
            EXPECT_TRUE(FindSignature(body.data(), count, c.Sig == 1 ? Signature1 : Signature2)) << c.Name;
            EXPECT_FALSE(FindSignature(body.data(), count, c.Sig == 1 ? Signature2 : Signature1)) << c.Name;
            uint8_t key = body[sample::KeyOffset];
            for (size_t i = sample::EncodedFrom; i < body.size(); ++i) body[i] ^= key;
            EXPECT_TRUE(FindSignature(body.data() + 48, static_cast<uint16_t>(count - 48), Signature3)) << c.Name;
            Bytes repaired(infected.begin(), infected.begin() + entry);
            for (size_t i = 0; i < 24; ++i) repaired[i] = body[239 + i];
            EXPECT_EQ(repaired, clean) << c.Name << " size " << size;
        }
    }
}

TEST(SampleLayout, UnknownVariantAndLookAlikes) {
    Bytes com = sample::CleanProgram(Kind::Com, 3000);
    sample::InfectOptions o;
    o.Unknown = true;
    std::string error;
    Bytes unknown = sample::Infect(com, o, error);
    Bytes body(unknown.begin() + 3000, unknown.end());
    EXPECT_TRUE(FindSignature(body.data(), 1644, Signature1));
    for (size_t i = 48; i < body.size(); ++i) body[i] ^= body[21];
    EXPECT_FALSE(FindSignature(body.data() + 48, 1644 - 48, Signature3));

    for (auto shape : {sample::LookAlike::Signature1At15, sample::LookAlike::Signature2At31,
                       sample::LookAlike::NoSignature}) {
        Bytes look = sample::MakeLookAlike(com, Kind::Com, shape, error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(FindEntryPoint(look.data(), HeaderSize), 3000u);
        EXPECT_FALSE(FindSignature(look.data() + 3000, 1644, Signature1));
        EXPECT_FALSE(FindSignature(look.data() + 3000, 1644, Signature2));
    }
    Bytes jump = sample::MakeLookAlike(com, Kind::Com, sample::LookAlike::JumpToOne, error);
    EXPECT_EQ(FindEntryPoint(jump.data(), HeaderSize), 1u);
}

}  // namespace
