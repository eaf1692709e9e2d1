#pragma once
// What is never acted on: apps and processes by exact text, sites by host and subdomain, and
// paths that disk cleanup leaves alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/JsonFwd.hpp"
#include "Records/Browser.hpp"
#include "Records/Modes.hpp"
#include "Records/Process.hpp"

namespace sweeply {

struct Allowlist {
    std::vector<std::string> apps;      // bundle ids or app names
    std::vector<std::string> processes; // names or full executable paths
    std::vector<std::string> sites;     // host names; each covers its subdomains
    std::vector<std::string> paths;
    bool decodeIssues = false; // set by reading when something was dropped; never stored

    // Appends to the list of that kind unless an equal text is there; nothing is normalised.
    void add(KeepKind kind, const std::string& value);
    bool has(const RunningApp& app) const; // bundle id or name
    bool has(const Proc& proc) const;      // name, or path when it has one
    bool has(const BrowserTab& tab) const; // the URL's host is a site or a subdomain of one
    // The lower-case host a typed site stands for: "*.Example.com", " https://example.com/a?b " …
    static std::optional<std::string> siteHost(std::string_view input);
    // Why a host from siteHost is no site name ("*", parts longer than a name allows, stray
    // characters); absent for a good one.
    static std::optional<std::string> siteProblem(std::string_view host);

    // Compares the lists only.
    bool operator==(const Allowlist& o) const {
        return apps == o.apps && processes == o.processes && sites == o.sites && paths == o.paths;
    }
};

void to_json(Json&, const Allowlist&);
void from_json(const Json&, Allowlist&); // lenient; throws only when the value is not an object

} // namespace sweeply
