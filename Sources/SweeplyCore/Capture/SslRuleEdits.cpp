#include "Capture/SslRuleEdits.hpp"

#include <QString>
#include <algorithm>

#include "Model/Allowlist.hpp"

namespace sweeply::SslRuleEdits {

namespace {

// Spaces of any kind and tabs, but never line breaks.
bool edgeBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedEdges(const QString& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && edgeBlank(s[from])) ++from;
    while (to > from && edgeBlank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

// One change: the whole copy to the engine, then both of its lists to capture.
void apply(const SslRulesTarget& t, const Config& c) {
    t.update(c);
    t.setRules(ProxyRules{c.sslProxyHosts, c.sslNeverHosts});
}

std::vector<std::string>& listOf(Config& c, SslList l) {
    return l == SslList::decrypt ? c.sslProxyHosts : c.sslNeverHosts;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

Typed normalise(std::string_view typed) {
    const QString text = trimmedEdges(QString::fromUtf8(typed.data(), qsizetype(typed.size()))).toLower();
    if (text.isEmpty()) return {};
    // The wildcard is meaningful here (it covers the subdomains), so it survives the host reduction.
    const bool wildcard = text.startsWith(QLatin1String("*."));
    const QString rest = wildcard ? text.mid(2) : text;
    const auto host = Allowlist::siteHost(rest.toStdString());
    if (!host) return {std::nullopt, "Type a host name, such as api.example.com."};
    const QString h = QString::fromStdString(*host);
    if (std::any_of(h.begin(), h.end(), [](QChar c) { return c.isSpace(); }))
        return {std::nullopt, "A host name can't contain spaces."};
    return {wildcard ? "*." + *host : *host, std::nullopt};
}

std::optional<std::string> add(const SslRulesTarget& t, std::string_view typed) {
    const Typed entry = normalise(typed);
    if (!entry.host) return entry.refusal;
    Config c = t.config();
    if (!contains(c.sslProxyHosts, *entry.host)) c.sslProxyHosts.push_back(*entry.host);
    apply(t, c);
    return std::nullopt;
}

bool remove(const SslRulesTarget& t, SslList list, std::string_view value) {
    Config c = t.config();
    auto& hosts = listOf(c, list);
    const auto kept = std::remove(hosts.begin(), hosts.end(), value);
    if (kept == hosts.end()) return false;
    hosts.erase(kept, hosts.end());
    apply(t, c);
    return true;
}

void restoreDefaults(const SslRulesTarget& t) {
    Config c = t.config();
    c.sslNeverHosts = Config::defaultNeverHosts();
    apply(t, c);
}

Enabled enable(const SslRulesTarget& t, const std::string& host) {
    Config c = t.config();
    if (contains(c.sslProxyHosts, host)) return Enabled::alreadyListed;
    c.sslProxyHosts.push_back(host);
    apply(t, c);
    return c.proxyRules().decrypts(host) ? Enabled::enabled : Enabled::neverList;
}

bool neverDecrypt(const SslRulesTarget& t, const std::string& host) {
    Config c = t.config();
    if (contains(c.sslNeverHosts, host)) return false;
    c.sslNeverHosts.push_back(host);
    apply(t, c);
    return true;
}

std::string countText(std::size_t hosts) {
    if (hosts == 0) return "Off";
    if (hosts == 1) return "1 host";
    return std::to_string(hosts) + " hosts";
}

} // namespace sweeply::SslRuleEdits
