// The short names a listing gives its entries, against the rules written out plainly: a host
// name that is a valid 8.3 name once upper-cased (and no leading point) keeps it while no entry
// before it in host-name order took it; every other entry gets NAME~N.EXT, its stem the first
// six valid characters of the name before its last point and the first three after it (upper
// case, "_" for a name with none), N counted per stem from 1, the first alias no entry holds.
// Random sets of names, many sharing a stem, so that the numbers run into two and three
// digits, and some given twice (as an archive may list a member); each also with the hint of
// which names are their own short names (MeasureHostName), as a listing of a host directory
// gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/files/filesinternal.h"

namespace {

bool DosCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos;
}

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u;
}

bool Valid83(const std::string& u) {
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (base.empty() || base.size() > 8 || (dot != std::string::npos && (ext.empty() || ext.size() > 3))) return false;
    for (char c : base + ext)
        if (!DosCharacter(c)) return false;
    return true;
}

// The rules above, for names in host-name order.
std::vector<std::string> ByTheRules(const std::vector<std::string>& hosts) {
    std::set<std::string> taken;
    std::vector<std::string> out(hosts.size());
    std::vector<size_t> aliased;
    for (size_t i = 0; i < hosts.size(); ++i) {
        std::string u = Upper(hosts[i]);
        if (hosts[i][0] != '.' && Valid83(u) && taken.insert(u).second) out[i] = u;
        else aliased.push_back(i);
    }
    std::map<std::string, int> next;
    for (size_t i : aliased) {
        const std::string& h = hosts[i];
        size_t start = h.find_first_not_of('.');
        if (start == std::string::npos) start = h.size();
        size_t dot = h.rfind('.');
        size_t baseEnd = dot == std::string::npos || dot < start ? h.size() : dot;
        std::string base, ext;
        for (size_t k = start; k < baseEnd && base.size() < 6; ++k)
            if (DosCharacter(Upper(h.substr(k, 1))[0])) base += Upper(h.substr(k, 1));
        if (base.empty()) base = "_";
        for (size_t k = baseEnd + 1; k < h.size() && ext.size() < 3; ++k)
            if (DosCharacter(Upper(h.substr(k, 1))[0])) ext += Upper(h.substr(k, 1));
        for (int& n = next[base + "." + ext];;) {
            std::string suffix = "~" + std::to_string(++n);
            std::string alias = base.substr(0, 8 - suffix.size()) + suffix + (ext.empty() ? "" : "." + ext);
            if (taken.insert(alias).second) {
                out[i] = alias;
                break;
            }
        }
    }
    return out;
}

TEST(ShortNames, AliasesFollowTheRulesWithAndWithoutTheHintOfOwnNames) {
    std::mt19937 random(20261225);
    const std::string letters = "abcAB.~ _-+1z9";
    const char* stems[] = {"", "commonstem", "Program Files", "..", "x.y", "LONGNAME"};
    const char* ends[] = {"", ".exe", ".COM", ".txt", ".a.b", ".", ".TooLong"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::set<std::string> names;
        size_t count = 1 + random() % (round % 10 == 0 ? 1500 : 60);
        while (names.size() < count) {
            std::string name = stems[random() % 6];
            for (size_t k = random() % 9; k > 0; --k) name += letters[random() % letters.size()];
            name += ends[random() % 7];
            if (!name.empty() && name != "." && name != "..") names.insert(name);
        }
        // Host-name order; an archive may give a name twice (side by side then).
        std::vector<std::string> hosts;
        for (const std::string& name : names) {
            hosts.push_back(name);
            if (random() % 8 == 0) hosts.push_back(name);
        }
        std::vector<std::string> expected = ByTheRules(hosts);
        for (bool hinted : {false, true}) {
            SCOPED_TRACE(hinted);
            std::vector<Entry> entries;
            std::vector<uint8_t> own;
            for (const std::string& h : hosts) {
                entries.emplace_back(h.c_str(), h.size());
                bool isOwn = false;
                EXPECT_EQ(MeasureHostName(h.c_str(), isOwn), h.size());
                own.push_back(isOwn);
            }
            AssignShortNames(entries, hinted ? own.data() : nullptr);
            std::vector<std::string> got;
            for (const Entry& e : entries) got.emplace_back(e.Dos);
            ASSERT_EQ(got, expected);
        }
    }
}

}  // namespace
