#include "Capture/ProxyHelperXPC.hpp"

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

namespace {
bool absolute(const char* path) {
    return path && path[0] == '/';
}
} // namespace

std::optional<std::string> ProxyHelperIDs::socketPath(const char* runtimeDir) {
    if (!absolute(runtimeDir)) return std::nullopt;
    return std::string(runtimeDir) + "/sweeply/proxyhelper.sock";
}

std::optional<std::string> ProxyHelperIDs::savedFile(const char* stateHome, const char* home) {
    if (absolute(stateHome)) return std::string(stateHome) + "/Sweeply/proxy-saved.plist";
    if (absolute(home)) return std::string(home) + "/.local/state/Sweeply/proxy-saved.plist";
    return std::nullopt;
}

void to_json(Json& j, const HelperRequest& r) {
    j = Json::object();
    put(j, "call", r.call);
    put(j, "host", r.host);
    put(j, "port", r.port);
}

void from_json(const Json& j, HelperRequest& r) {
    r = HelperRequest{.call = req<HelperCall>(j, "call")};
    if (r.call == HelperCall::enable) {
        r.host = req<std::string>(j, "host");
        r.port = req<std::int64_t>(j, "port");
    }
}

void to_json(Json& j, const HelperReply& r) {
    j = Json::object();
    put(j, "error", r.error);
    put(j, "applied", r.applied);
    put(j, "tampered", r.tampered);
    put(j, "refused", r.refused);
}

void from_json(const Json& j, HelperReply& r) {
    r = HelperReply{.error = opt<std::string>(j, "error"),
                    .applied = opt<bool>(j, "applied"),
                    .tampered = opt<bool>(j, "tampered"),
                    .refused = opt<std::string>(j, "refused")};
}

} // namespace sweeply
