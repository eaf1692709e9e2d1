#include "Model/Allowlist.hpp"

#include "Model/Lenient.hpp"

namespace sweeply {

void to_json(Json& j, const Allowlist& a) {
    j = Json::object();
    jsonio::put(j, "apps", a.apps);
    jsonio::put(j, "processes", a.processes);
    jsonio::put(j, "sites", a.sites);
    jsonio::put(j, "paths", a.paths);
}

void from_json(const Json& j, Allowlist& a) {
    if (!j.is_object()) jsonio::fail("expected an object");
    lenient::Reader r{j};
    a.apps = r.strings("apps");
    a.processes = r.strings("processes");
    a.sites = r.strings("sites");
    a.paths = r.strings("paths");
    a.decodeIssues = r.issues;
}

} // namespace sweeply
