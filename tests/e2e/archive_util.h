// What the end-to-end tests of archives and other containers share: a scan with its report
// read back, and the findings below a place by their host path.
#ifndef KKORVU_TESTS_E2E_ARCHIVE_UTIL_H
#define KKORVU_TESTS_E2E_ARCHIVE_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace archives {

using Json = nlohmann::ordered_json;
inline const std::string& MkSample() {
    // Built on the first call, so a namespace-scope constant in a test file can be initialised
    // from it whatever the order of static initialisation.
    static const std::string path = std::string(KKORVU_TOOLS_DIR) + "/mksample";
    return path;
}

// A failed ASSERT returns from this function only: the test is marked failed, but its caller goes
// on with the next statement.
inline void MustRun(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct Finding {
    std::string Text, Action;
    bool operator==(const Finding& o) const { return Text == o.Text && Action == o.Action; }
};

struct Scan {
    e2e::RunResult Run;
    std::vector<Json> Records;
    // Findings by host path below `base`.
    std::map<std::string, Finding> Below(const std::string& base) const {
        std::map<std::string, Finding> out;
        for (const Json& r : Records) {
            // A record without a "type" yields "" here and is passed over, where at() would throw.
            if (r.value("type", "") != "finding") continue;
            std::string path = r.at("host_path").get<std::string>();
            // The slash is compared too, so base "/x/A.ZIP" takes "/x/A.ZIP/B.COM" but not
            // "/x/A.ZIP2/B.COM".
            if (path.compare(0, base.size() + 1, base + "/") != 0) continue;
            // Two findings with one host path leave a single entry, the later one.
            out[path.substr(base.size() + 1)] = Finding{r.at("finding").get<std::string>(), r.at("action").get<std::string>()};
        }
        return out;
    }
    // The refusal records' host paths.
    std::vector<std::string> Refused() const {
        std::vector<std::string> out;
        for (const Json& r : Records)
            if (r.value("type", "") == "refusal") out.push_back(r.at("host_path").get<std::string>());
        return out;
    }
    // Reads the last record only; -1 means that the report held no records, while a missing field
    // throws.
    long End(const char* field) const { return Records.empty() ? -1 : Records.back().at(field).get<long>(); }
};

inline Scan ScanOf(const e2e::TempDir& temp, const std::string& place, std::vector<std::string> options, bool archives) {
    Scan s;
    // Scans sharing `temp` use this same path, so the records are parsed into the result before
    // returning.
    std::string report = temp / "report.jsonl";
    std::vector<std::string> env{"TZ=UTC", "KKORVU_REPORT=" + report};
    if (archives) env.push_back("KKORVU_ARCHIVES=1");
    options.insert(options.begin(), place);
    s.Run = e2e::RunKKorvu(options, temp.Path(), env);
    std::istringstream in(e2e::ReadFile(report));
    std::string line;
    while (std::getline(in, line)) s.Records.push_back(Json::parse(line));
    return s;
}

}  // namespace archives

#endif
