#pragma once
// Captured flows as texts other tools take in: a HAR document, a curl command line, a fetch() call,
// and the shell line that points terminal tools at the capture engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Capture/FlowLog.hpp"

namespace sweeply {

namespace HAR {
// The HAR 1.2 document (UTF-8 JSON, keys sorted) of the flows' requests; tunnels and flows without a
// request are left out. Empty when it cannot be written.
std::string exportDocument(const std::vector<Flow>&, std::string_view version);
} // namespace HAR

namespace Curl {
// A shell command that repeats the flow's request; every argument single-quoted.
std::string command(const Flow&);
} // namespace Curl

namespace Fetch {
// A fetch() call for a browser console that repeats the flow's request, without its cookies.
std::string command(const Flow&);
} // namespace Fetch

namespace ProxyEnv {
// "export HTTP_PROXY=… CURL_CA_BUNDLE=…": proxy variables and certificate files for terminal tools.
std::string exports(std::int64_t port, std::string_view caPath, std::string_view bundlePath);
} // namespace ProxyEnv

// A text as one single-quoted shell word: each "'" becomes "'\''".
std::string shellQuoted(std::string_view);

} // namespace sweeply
