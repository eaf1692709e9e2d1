#include "Records/InstalledApp.hpp"

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

std::size_t InstalledApp::hash() const {
    return hashFields(bundleID, name, path);
}

void to_json(Json& j, const InstalledApp& a) {
    j = Json::object();
    put(j, "bundleID", a.bundleID);
    put(j, "name", a.name);
    put(j, "path", a.path);
}

void from_json(const Json& j, InstalledApp& a) {
    a = InstalledApp{
        .bundleID = opt<std::string>(j, "bundleID"),
        .name = req<std::string>(j, "name"),
        .path = req<std::string>(j, "path"),
    };
}

} // namespace sweeply
