// An entry of a host listing starts with every field zero, however it is made: one made
// without a host name (default-initialised, as a local or a new element is) holds no bytes
// of the memory it was made in, and one of a listing gone made anew for the next listing keeps
// nothing of the entry it was but its name's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/host/files/filesinternal.h"

namespace {

// The fields of the entry, each zero, and its host name.
void ExpectZero(const Entry& e, const std::string& host) {
    EXPECT_EQ(e.Host, host);
    for (char c : e.Dos) EXPECT_EQ(c, 0);
    EXPECT_EQ(e.Attr, 0);
    EXPECT_FALSE(e.IsDir);
    EXPECT_FALSE(e.Gone);
    EXPECT_EQ(e.Size, 0u);
    EXPECT_EQ(e.Time, 0u);
    EXPECT_EQ(e.Dev, 0u);
    EXPECT_EQ(e.Ino, 0u);
    EXPECT_FALSE(e.Archive);
}

// An entry of `host` with every field set, then made anew for `reused` (Entry::Reuse).
Entry* Used(void* at, const char* host, const char* reused) {
    Entry* e = new (at) Entry(host, strlen(host));
    memset(e->Dos, 'N', sizeof e->Dos - 1);
    e->Attr = 0x21;
    e->IsDir = e->Gone = e->Archive = true;
    e->Size = 12345;
    e->Time = 0x5A5A5A5A;
    e->Dev = 7;
    e->Ino = 99;
    e->Reuse(reused, strlen(reused));
    return e;
}

TEST(ListingEntry, EveryFieldStartsZeroHoweverTheEntryIsMade) {
    struct Case {
        const char* Name;
        Entry* (*Make)(void* at);
        std::string Host;
    } const cases[] = {
        {"default-initialised", [](void* at) { return new (at) Entry; }, ""},
        {"value-initialised", [](void* at) { return new (at) Entry(); }, ""},
        {"with a host name", [](void* at) { return new (at) Entry("name.com", 8); }, "name.com"},
        // An entry of a listing gone, every field set, made anew for another name (a longer
        // and a shorter one than the name it held, and none).
        {"reused for a longer name",
         [](void* at) { return Used(at, "a host name of more than fifteen bytes", "another name longer than the one before it"); },
         "another name longer than the one before it"},
        {"reused for a shorter name", [](void* at) { return Used(at, "a host name of more than fifteen bytes", "x.com"); },
         "x.com"},
        {"reused for no name", [](void* at) { return Used(at, "name.com", ""); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Memory that held other bytes before, as a reused stack slot or heap block does.
        void* memory = ::operator new(sizeof(Entry));
        std::memset(memory, 0xA5, sizeof(Entry));
        asm volatile("" : : "r"(memory) : "memory");  // the bytes are there when the entry is made
        Entry* e = c.Make(memory);
        ExpectZero(*e, c.Host);
        e->~Entry();
        ::operator delete(memory);
    }
}

}  // namespace
