#pragma once
// Captured flows as texts other tools take in: a HAR document, a curl command line, a fetch() call,
// and the shell line that points terminal tools at the capture engine.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/JsonFwd.hpp"
#include "Capture/FlowLog.hpp"

namespace sweeply {

namespace HAR {
// The HAR 1.2 document (UTF-8 JSON, keys sorted) of the flows' requests; tunnels and flows without a
// request are left out. Empty when it cannot be written.
std::string exportDocument(const std::vector<Flow>&, std::string_view version);
// The entry's "comment": for each side whose body the exchange carried but the flow does not hold, that it
// was not kept and why ("Response body not kept (1 MB): …"); absent when nothing is missing.
std::optional<std::string> comment(const Flow&);

// The same document written as it goes, one flow at a time, in pieces of about `pieceBytes`: a body is
// read where it is and encoded a slice at a time, so that a capture of any size costs no more memory
// than a piece. The bytes are exactly exportDocument's for the same flows, however the writing is paused.
class Writer {
  public:
    static constexpr std::size_t pieceBytes = std::size_t(1) << 18;
    // Takes each piece; false ends the writing (add and finish then return false).
    using Sink = std::function<bool(std::string_view)>;
    // Asked between slices of a body: true pauses the entry there.
    using TimeUp = std::function<bool()>;
    enum class Step { done, paused, failed };

    Writer(Sink, std::string_view version);
    // The flow's entry, whole; a tunnel or a flow without a request is left out.
    bool add(const Flow&);
    // The same, paused between slices of its bodies once `timeUp` says so (after one slice at least).
    // `resume` goes on with the same flow, whose bodies must not have changed meanwhile (else it fails), or
    // with none after `detach`; nothing else may be added or finished before the entry is done.
    Step add(const Flow&, const TimeUp& timeUp);
    Step resume(const Flow*, const TimeUp& timeUp);
    bool pending() const { return !parts_.empty(); }
    // A paused entry takes a copy of what it still needs of the flow's bodies, for a flow about to go.
    void detach();
    // Closes the document and hands over what is left; nothing is added after.
    bool finish();

  private:
    // An entry as written: text, then the body its mark names (none after the last text).
    struct Part {
        std::string text;
        std::uint8_t mark = 0;
        const Bytes* body = nullptr;
        const std::uint8_t* data = nullptr; // the body's bytes when the entry began: a check on resuming
        std::size_t size = 0;
        Bytes held; // the body's unwritten rest, once detached
    };

    void put(std::string_view);
    void flush();
    void print(const Json&, int indent);
    Step pump(const TimeUp&);
    static const Bytes* bodyOf(const Flow&, std::uint8_t mark);

    Sink sink_;
    std::string tail_; // the document after its entries
    std::string piece_;
    std::vector<Part> parts_;  // of the entry being written
    std::size_t part_ = 0;     // the part being written
    bool textDone_ = false;    // its text is out, its body goes on
    std::size_t bodyAt_ = 0;   // how much of its body is out
    std::size_t entries_ = 0;
    bool failed_ = false;
};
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
