#include "Alerts/AlertInbox.hpp"

#include <cmath>

#include "Model/Format.hpp"

namespace sweeply {

void AlertInbox::record(std::string title, std::optional<std::string> body) {
    past_.insert(past_.begin(), PastAlert{now_(), std::move(title), std::move(body)});
    if (past_.size() > pastLimit) past_.resize(pastLimit);
    observers_.notify("past");
}

} // namespace sweeply

namespace sweeply::UsageAlertText {

namespace {
// Whole percent, halves away from zero.
std::string percent(double share) { return std::to_string(static_cast<long long>(std::round(share * 100))); }
} // namespace

std::string title(const UsageAlert& a, double window) {
    switch (a.kind.which) {
    case UsageAlert::Kind::Case::cpu: {
        // Minutes are cut, never rounded up: a 90 s window reads 1 min.
        const auto minutes = static_cast<long long>(std::trunc(window / 60));
        return a.name + ": " + percent(a.cpu) + "% CPU for " + std::to_string(minutes) + " min";
    }
    case UsageAlert::Kind::Case::memory:
        return a.name + " is using " + Format::bytes(a.bytes);
    case UsageAlert::Kind::Case::pressure:
        return std::string("Memory pressure is ") + (a.kind.level < 4 ? "Warning" : "Critical");
    }
    return {};
}

std::string body(const UsageAlert& a) {
    switch (a.kind.which) {
    case UsageAlert::Kind::Case::cpu:
        return "This computer may run hot and slow while it stays this busy.";
    case UsageAlert::Kind::Case::memory:
        return "That's " + percent(a.ofRAM) + "% of this computer's memory.";
    case UsageAlert::Kind::Case::pressure:
        return a.name + " uses " + Format::bytes(a.bytes) + ", the most of the apps Sweeply can suggest quitting.";
    }
    return {};
}

} // namespace sweeply::UsageAlertText
