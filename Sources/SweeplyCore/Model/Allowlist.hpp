#pragma once
// What is never acted on: apps and processes by exact text, sites by host and subdomain, and
// paths that disk cleanup leaves alone.
#include <string>
#include <vector>

#include "Base/JsonFwd.hpp"

namespace sweeply {

struct Allowlist {
    std::vector<std::string> apps;      // bundle ids or app names
    std::vector<std::string> processes; // names or full executable paths
    std::vector<std::string> sites;     // host names; each covers its subdomains
    std::vector<std::string> paths;
    bool decodeIssues = false; // set by reading when something was dropped; never stored

    // Compares the lists only.
    bool operator==(const Allowlist& o) const {
        return apps == o.apps && processes == o.processes && sites == o.sites && paths == o.paths;
    }
};

void to_json(Json&, const Allowlist&);
void from_json(const Json&, Allowlist&); // lenient; throws only when the value is not an object

} // namespace sweeply
