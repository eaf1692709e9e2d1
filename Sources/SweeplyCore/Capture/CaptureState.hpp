#pragma once
// What the capture controller is doing, as the interface shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace sweeply {

struct CaptureState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Capturing {
        std::int64_t port = 0;          // where the engine listens, as it reported
        std::optional<std::string> lan; // the LAN address it serves, as it reported
        bool operator==(const Capturing&) const = default;
    };
    struct Failed {
        std::string reason; // shown to the user
        bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Starting, Capturing, Failed> value;

    static CaptureState idle() { return {Idle{}}; }
    static CaptureState starting() { return {Starting{}}; }
    static CaptureState capturing(std::int64_t port, std::optional<std::string> lan) {
        return {Capturing{port, std::move(lan)}};
    }
    static CaptureState failed(std::string reason) { return {Failed{std::move(reason)}}; }

    // An engine runs or is about to: starting or capturing.
    bool live() const {
        return std::holds_alternative<Starting>(value) || std::holds_alternative<Capturing>(value);
    }
    const Capturing* capturingState() const { return std::get_if<Capturing>(&value); }
    const Failed* failedState() const { return std::get_if<Failed>(&value); }

    bool operator==(const CaptureState&) const = default;
};

} // namespace sweeply
