#include "Model/Allowlist.hpp"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>

#include "Base/Text.hpp"
#include "Model/Lenient.hpp"

namespace sweeply {

namespace {

bool holds(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

QString lower(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower();
}

} // namespace

void Allowlist::add(KeepKind kind, const std::string& value) {
    auto& list = kind == KeepKind::app       ? apps
                 : kind == KeepKind::process ? processes
                 : kind == KeepKind::site    ? sites
                                             : paths;
    if (!holds(list, value)) list.push_back(value);
}

bool Allowlist::has(const RunningApp& app) const {
    return (app.bundleID && holds(apps, *app.bundleID)) || holds(apps, app.name);
}

bool Allowlist::has(const Proc& proc) const {
    return holds(processes, proc.name) || (!proc.path.empty() && holds(processes, proc.path));
}

bool Allowlist::has(const BrowserTab& tab) const {
    const QUrl url(QString::fromStdString(tab.url));
    if (!url.isValid()) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    for (const auto& site : sites) {
        const QString s = lower(site);
        if (host == s || host.endsWith(QLatin1Char('.') + s)) return true;
    }
    return false;
}

std::optional<std::string> Allowlist::siteHost(std::string_view input) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!input.empty() && blank(input.front())) input.remove_prefix(1);
    while (!input.empty() && blank(input.back())) input.remove_suffix(1);
    if (input.starts_with("*."))
        input.remove_prefix(2);
    else if (input.starts_with("."))
        input.remove_prefix(1);

    const QString text = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    QString result = text;
    if (const QUrl url(text); url.isValid() && !url.host().isEmpty()) {
        result = url.host();
    } else if (!text.contains(QLatin1String("://"))) {
        if (const QUrl guessed(QLatin1String("https://") + text);
            guessed.isValid() && !guessed.host().isEmpty())
            result = guessed.host();
    }
    result = result.toLower();
    if (result.isEmpty()) return std::nullopt;
    return result.toStdString();
}

std::optional<std::string> Allowlist::siteProblem(std::string_view host) {
    if (host.find('*') != std::string_view::npos)
        return "\"*\" is not a site: type a site's name, for example example.com.";
    // International names are checked in the ASCII form that DNS uses.
    const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const QByteArray ace =
        ascii ? QByteArray() : QUrl::toAce(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
    std::string_view name = ascii ? host : std::string_view(ace.constData(), static_cast<std::size_t>(ace.size()));
    if (name.ends_with('.')) name.remove_suffix(1); // the root's dot
    if (name.empty()) return "That is not a site name: type one such as example.com.";
    if (name.size() > 253) return "A site name has at most 253 characters.";
    for (const auto label : split(name, '.', true)) {
        if (label.empty()) return "A site name has no empty parts between its dots.";
        if (label.size() > 63) return "Each part of a site name between dots has at most 63 characters.";
        for (const char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                return "A site name has only letters, digits, hyphens and dots.";
    }
    return std::nullopt;
}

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
