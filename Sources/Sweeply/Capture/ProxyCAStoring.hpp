#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Capture/CAFiles.hpp"

namespace sweeply {

// Why an operation of the certificate store failed.
struct CAFailure {
    enum class Kind {
        ca,     // `message` is a finished sentence, shown as it is
        system, // `message` describes a file-system or tool error; callers put their own words before it
    };
    Kind kind = Kind::ca;
    std::string message;

    static CAFailure ca(std::string m) { return {Kind::ca, std::move(m)}; }
    static CAFailure system(std::string m) { return {Kind::system, std::move(m)}; }
    bool operator==(const CAFailure&) const = default;
};

// What load() found: a pair, nothing stored, or a store that exists but cannot be read.
struct CALoad {
    std::optional<CAPair> pair;
    std::optional<std::string> error; // set when the stored pair exists but cannot be read
};

// Where the capture certificate authority is kept and how it is trusted. Main thread only, but for
// save's work, which runs elsewhere and completes on the main queue.
class ProxyCAStoring {
  public:
    using Saved = std::function<void(std::optional<CAFailure>)>; // absent: saved

    virtual ~ProxyCAStoring() = default;
    virtual CALoad load() = 0;
    virtual void save(std::string certPEM, std::string keyPEM, Saved done) = 0;
    virtual bool isTrusted() = 0;
    // How many Firefox profiles have a certificate database that trust() writes to and isTrusted()
    // checks: a profile never started has none.
    virtual std::size_t firefoxStores() { return 0; }
    virtual std::optional<CAFailure> trust() = 0;
    virtual std::optional<CAFailure> remove() = 0;
    virtual std::string caPath() const = 0;
    virtual std::string bundlePath() const = 0;
};

} // namespace sweeply
