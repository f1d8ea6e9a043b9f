// The sample maker against worked examples of the infected-file layout, with the numbers
// that the layout itself gives (never the maker's own constants): hand-made infected files of
// a few dozen bytes written out byte for byte, the saved start as the last 24 bytes of a tail
// of 263, and the look-alikes, read with the locator.
#include <gtest/gtest.h>

#include "scan/locator.h"
#include "tools/samplelayout.h"

namespace {

using sample::Bytes;
using sample::Kind;

// The program that ends at once: MOV AX,4C00h; INT 21h.
const Bytes EndAtOnce = {0xB8, 0x00, 0x4C, 0xCD, 0x21};

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct WorkedExample {
    const char* Name;
    Bytes Clean;
    Kind How;
    int Sig, At;
    size_t Tail;
    uint8_t Key;
    Bytes Expected;  // the whole infected file
};

// A clean EXE of 48 bytes: a header of two paragraphs (32 bytes, 48 bytes in one page), the
// program that ends at once, and 11 bytes of NOP.
Bytes CleanExe() {
    Bytes header = {'M', 'Z', 48, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0, 0,
                    0, 1, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0, 0, 0, 0, 0, 0};
    return Joined({header, EndAtOnce, Bytes(11, 0x90)});
}

TEST(SampleLayout, HandMadeInfectedFilesAreWhatTheMakerWrites) {
    const Bytes sig1 = {0x33, 0xDB, 0x2E, 0x80, 0xB7, 0x0F, 0x00};
    const Bytes sig2 = {0x1E, 0x33, 0xDB, 0x0E, 0x8B, 0xC3, 0x03, 0xC1, 0x1F, 0x8B, 0xD1, 0x8B, 0xF3, 0x8A};
    // Signature 3 (B8 CD AB CD 21 3D 34 12) encoded with the keys 5Ah and 8Ah.
    const Bytes sig3Key5A = {0xE2, 0x97, 0xF1, 0x97, 0x7B, 0x67, 0x6E, 0x48};
    const Bytes sig3Key8A = {0x32, 0x47, 0x21, 0x47, 0xAB, 0xB7, 0xBE, 0x98};
    const WorkedExample examples[] = {
        // Entry 5 (E9 02 00); from there signature 2, zeros, the key at 21, zeros, and at 48
        // the body encoded with the key: signature 3 at its first place. 61 bytes.
        {"COM, signature 2 at 0, tail 56", EndAtOnce, Kind::Com, 2, 0, 56, 0x5A,
         Joined({{0xE9, 0x02, 0x00, 0xCD, 0x21}, sig2, Bytes(7, 0), {0x5A}, Bytes(26, 0), sig3Key5A})},
        // Signature 2 at 8 ends at 21 and so its last byte (8Ah) is the key.
        {"COM, signature 2 at 8 is the key, tail 56", EndAtOnce, Kind::Com, 2, 8, 56, 0x5A,
         Joined({{0xE9, 0x02, 0x00, 0xCD, 0x21}, Bytes(8, 0), sig2, Bytes(26, 0), sig3Key8A})},
        // Two skip bytes (NOP, CLC) before the jump: entry 8 = 2 + 3 + 3. Signature 1 at the
        // end of its window (14 to 20), the key 77h at 21, no body. 38 bytes.
        {"COM with skip bytes, signature 1 at 14, tail 30", Joined({EndAtOnce, Bytes(3, 0x90)}), Kind::ComSkip, 1,
         14, 30, 0x77,
         Joined({{0x90, 0xF8, 0xE9, 0x03, 0x00, 0x90, 0x90, 0x90}, Bytes(14, 0), sig1, {0x77}, Bytes(8, 0)})},
        // The EXE entry (2 + CS 1) x 16 + IP 0 = 48, the marker turned to ZM, the pages for 78
        // bytes (78 in the last of one page). 78 bytes.
        {"ZM from MZ, signature 1 at 0, tail 30", CleanExe(), Kind::ExeZm, 1, 0, 30, 0x5A,
         Joined({{'Z', 'M', 78, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0x1C, 0, 0, 0,
                  0, 0, 0, 0},
                 EndAtOnce, Bytes(11, 0x90), sig1, Bytes(14, 0), {0x5A}, Bytes(8, 0)})},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.Name);
        sample::InfectOptions o;
        o.HowReached = e.How;
        o.SignatureNumber = e.Sig;
        o.SignatureAt = e.At;
        o.TailSize = e.Tail;
        o.Key = e.Key;
        std::string error;
        EXPECT_EQ(sample::Infect(e.Clean, o, error), e.Expected);
        EXPECT_EQ(error, "");
    }
}

// With a tail of 263 bytes the saved start (239 to 262, encoded) is the file's last 24 bytes,
// and the encoded body holds signature 3 at 48 + its offset (0 to 38).
TEST(SampleLayout, SavedStartEndsATailOf263) {
    Bytes clean = EndAtOnce;
    for (uint8_t i = 1; clean.size() < 30; ++i) clean.push_back(i);
    const Bytes sig3 = {0xB8, 0xCD, 0xAB, 0xCD, 0x21, 0x3D, 0x34, 0x12};
    for (int sig3At : {0, 38}) {
        for (uint8_t key : {uint8_t(0x5A), uint8_t(0xC3)}) {
            SCOPED_TRACE("signature 3 at " + std::to_string(sig3At) + ", key " + std::to_string(key));
            sample::InfectOptions o;
            o.HowReached = Kind::Com;
            o.SignatureNumber = 1;
            o.TailSize = 263;
            o.Key = key;
            o.Signature3At = sig3At;
            std::string error;
            Bytes infected = sample::Infect(clean, o, error);
            ASSERT_EQ(error, "");
            ASSERT_EQ(infected.size(), 30u + 263u);
            EXPECT_EQ(Bytes(infected.begin(), infected.begin() + 3), (Bytes{0xE9, 27, 0}));  // entry 30
            EXPECT_EQ(infected[30 + 21], key);
            for (size_t i = 0; i < 8; ++i)
                EXPECT_EQ(infected[30 + 48 + static_cast<size_t>(sig3At) + i] ^ key, sig3[i]) << i;
            for (size_t i = 0; i < 24; ++i) EXPECT_EQ(infected[infected.size() - 24 + i] ^ key, clean[i]) << i;
            EXPECT_EQ(Bytes(infected.begin() + 3, infected.begin() + 30), Bytes(clean.begin() + 3, clean.end()));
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
