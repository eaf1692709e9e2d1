#include "Records/Browser.hpp"

#include <QString>
#include <QUrl>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

std::size_t BrowserProfile::hash() const {
    return hashFields(directory, name);
}
std::size_t BrowserTab::hash() const {
    return hashFields(browser, windowID, tabID, index, url, title, active, front, profile);
}
std::size_t BrowserWindow::hash() const {
    return hashFields(browser, windowID, frame, name);
}

std::string browserWindowKey(const std::string& browser, std::int64_t windowID) {
    return browser + ":" + std::to_string(windowID);
}

std::string BrowserTab::key() const {
    return browser + ":" + (tabID ? *tabID : std::to_string(windowID)) + ":" + url;
}

bool BrowserTab::restorable() const {
    // The browsers' blank and new-tab pages reopen as themselves.
    static const char* const blankPages[] = {"about:blank", "about:newtab", "chrome://newtab/",
                                             "chrome://new-tab-page/", "favorites://"};
    const QString text = QString::fromStdString(url);
    const QString lower = text.toLower();
    for (const char* page : blankPages)
        if (lower == QLatin1String(page)) return true;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("file");
}

void to_json(Json& j, const BrowserProfile& p) {
    j = Json::object();
    put(j, "directory", p.directory);
    put(j, "name", p.name);
}

void from_json(const Json& j, BrowserProfile& p) {
    p = BrowserProfile{req<std::string>(j, "directory"), req<std::string>(j, "name")};
}

void to_json(Json& j, const BrowserTab& t) {
    j = Json::object();
    put(j, "browser", t.browser);
    put(j, "windowID", t.windowID);
    put(j, "tabID", t.tabID);
    put(j, "index", t.index);
    put(j, "url", t.url);
    put(j, "title", t.title);
    put(j, "active", t.active);
    put(j, "front", t.front);
    put(j, "profile", t.profile);
}

void from_json(const Json& j, BrowserTab& t) {
    t = BrowserTab{
        .browser = req<std::string>(j, "browser"),
        .windowID = req<std::int64_t>(j, "windowID"),
        .tabID = opt<std::string>(j, "tabID"),
        .index = req<std::int64_t>(j, "index"),
        .url = req<std::string>(j, "url"),
        .title = req<std::string>(j, "title"),
        .active = req<bool>(j, "active"),
        .front = opt<bool>(j, "front").value_or(false), // older lines lack it
        .profile = opt<BrowserProfile>(j, "profile"),
    };
}

void to_json(Json& j, const BrowserWindow& w) {
    j = Json::object();
    put(j, "browser", w.browser);
    put(j, "windowID", w.windowID);
    put(j, "frame", w.frame);
    put(j, "name", w.name);
}

void from_json(const Json& j, BrowserWindow& w) {
    w = BrowserWindow{req<std::string>(j, "browser"), req<std::int64_t>(j, "windowID"),
                      req<ScreenFrame>(j, "frame"), req<std::string>(j, "name")};
}

} // namespace sweeply
