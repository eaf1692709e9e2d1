#pragma once
// Edits of the two HTTPS decryption lists (hosts to decrypt, hosts never decrypted). Every change
// hands the whole settings copy to the engine first and then both lists to the capture controller, so
// a running capture engine always holds what the settings hold.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Model/Config.hpp"

namespace sweeply {

enum class SslList { decrypt, never };

// Where an edit reads the settings and sends its result.
struct SslRulesTarget {
    std::function<Config()> config;
    std::function<bool(Config)> update;                // saves the whole settings value
    std::function<void(const ProxyRules&)> setRules;   // reaches the engine only while it runs
};

namespace SslRuleEdits {

// A typed entry as it is stored: trimmed of spaces and tabs, lower-cased, a URL or "host:port"
// reduced to its host, a leading "*." kept. `refusal` says why nothing can be stored; both absent
// for blank text.
struct Typed {
    std::optional<std::string> host;
    std::optional<std::string> refusal;
    bool operator==(const Typed&) const = default;
};
Typed normalise(std::string_view typed);

// Adds a typed entry to the decrypt list (an entry already there is not doubled, but the settings
// are still saved and sent). The refusal text when it cannot be stored; absent otherwise, also for
// blank text, which changes nothing.
std::optional<std::string> add(const SslRulesTarget&, std::string_view typed);
// Removes every entry of that list equal to `value`; false, and nothing saved or sent, when the list
// no longer holds it (the row was stale).
bool remove(const SslRulesTarget&, SslList, std::string_view value);
// Puts the never list back to its defaults; the decrypt list stays.
void restoreDefaults(const SslRulesTarget&);

enum class Enabled { alreadyListed, neverList, enabled };
// Appends a host seen in traffic to the decrypt list unless it is there; `neverList` when it was
// added but a never entry still keeps it encrypted.
Enabled enable(const SslRulesTarget&, const std::string& host);
// Appends a host to the never list unless it is there; false when nothing changed.
bool neverDecrypt(const SslRulesTarget&, const std::string& host);

// "Off", "1 host", "<n> hosts".
std::string countText(std::size_t hosts);

} // namespace SslRuleEdits
} // namespace sweeply
