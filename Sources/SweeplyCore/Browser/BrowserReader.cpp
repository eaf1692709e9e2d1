#include "Browser/BrowserReader.hpp"
#include "Base/Json.hpp"
#include "Base/Text.hpp"
#include "Browser/BrowserBridge.hpp"

#include <QString>

#include <charconv>

namespace sweeply::BrowserReader {

namespace {

constexpr char recordEnd = '\x1e';
constexpr char fieldSep = '\x1f';

// An optional sign, then ASCII digits only, within range.
std::optional<std::int64_t> decimal(std::string_view text) {
    const bool signed_ = !text.empty() && (text[0] == '+' || text[0] == '-');
    const auto digits = text.substr(signed_ ? 1 : 0);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    const auto body = text[0] == '-' ? text : digits; // the reader takes "-" but not "+"
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

std::optional<double> number(std::string_view text) {
    bool ok = false;
    const double v = QString::fromUtf8(text.data(), qsizetype(text.size())).toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

bool digitsOnly(const std::optional<std::string>& id) {
    if (!id || id->empty()) return false;
    for (char c : *id)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string request(Json body, const std::string& browser) {
    body["browser"] = browser;
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::int64_t> tabNumber(const std::optional<std::string>& id) {
    if (!digitsOnly(id) || id->size() > 15) return std::nullopt; // stays exact as a JavaScript number
    return std::stoll(*id);
}

} // namespace

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

std::string readScript(const std::string& browser) {
    return request({{"cmd", "read"}}, browser);
}

std::vector<BrowserTab> parse(std::string_view answer, const std::string& browser) {
    std::vector<BrowserTab> out;
    for (auto record : split(answer, recordEnd, false)) {
        const auto f = split(record, fieldSep, true);
        if (f.size() != 7) continue;
        const auto window = decimal(trimmed(f[0]));
        const auto index = decimal(f[2]);
        if (!window || !index) continue;
        BrowserTab tab{.browser = browser, .windowID = *window, .index = *index};
        if (!f[1].empty()) tab.tabID = std::string(f[1]);
        tab.active = f[3] == "true";
        tab.front = f[4] == "true";
        tab.url = std::string(f[5]);
        tab.title = std::string(f[6]);
        out.push_back(std::move(tab));
    }
    return out;
}

std::vector<BrowserWindow> parseWindows(std::string_view answer, const std::string& browser) {
    std::vector<BrowserWindow> out;
    for (auto record : split(answer, recordEnd, false)) {
        const auto f = split(record, fieldSep, true);
        if (f.size() != 4 || trimmed(f[0]) != "W") continue;
        const auto window = decimal(f[1]);
        if (!window) continue;
        std::vector<double> bounds;
        for (auto piece : split(f[2], ' ', false))
            if (auto v = number(piece)) bounds.push_back(*v);
        if (bounds.size() != 4) continue;
        out.push_back(BrowserWindow{
            browser, *window, BrowserWindow::frameFromBounds(bounds[0], bounds[1], bounds[2], bounds[3]),
            std::string(f[3])});
    }
    return out;
}

ReadResult read(const std::set<std::string>& running, const std::vector<std::string>& enabled,
                const Runner& run) {
    ReadResult result;
    std::set<std::string> done;
    for (const auto& browser : enabled) {
        if (!running.contains(browser) || !done.insert(browser).second) continue;
        const auto r = run(readScript(browser), 10);
        if (!r || r->timedOut) continue;
        if (r->status == 0) {
            const auto answer = trimmed(r->out);
            for (auto& t : parse(answer, browser)) result.tabs.push_back(std::move(t));
            for (auto& w : parseWindows(answer, browser)) result.windows.push_back(std::move(w));
        } else if (r->err.find(notConnected) != std::string::npos) {
            result.denied.push_back(browser);
        }
    }
    return result;
}

std::optional<std::string> showScript(const BrowserTab& tab) {
    const auto id = tabNumber(tab.tabID);
    if (!id) return std::nullopt;
    return request({{"cmd", "show"}, {"window", tab.windowID}, {"tab", *id}}, tab.browser);
}

std::optional<std::string> closeScript(const BrowserTab& tab, bool evenShown) {
    const auto id = tabNumber(tab.tabID);
    if (!id) return std::nullopt;
    return request({{"cmd", "closeTab"}, {"window", tab.windowID}, {"tab", *id}, {"url", tab.url},
                    {"evenShown", evenShown}},
                   tab.browser);
}

std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                              const std::vector<std::string>& urls) {
    return request({{"cmd", "closeWindow"}, {"window", windowID}, {"urls", urls}}, browser);
}

std::optional<ShellResult> bridgeRunner(BrowserBridge& bridge, const std::string& script, double timeout) {
    const auto body = parseJson(script).value_or(Json());
    // Anything but a request of ours (a script written for another system) is not run.
    if (!body.is_object() || !body.contains("browser") || !body["browser"].is_string()) return std::nullopt;
    auto sent = body;
    sent.erase("browser");
    const auto answer = bridge.ask(body["browser"].get<std::string>(), sent.dump(), timeout);
    if (answer.kind == BrowserBridge::Answer::Kind::notConnected)
        return ShellResult{.status = 1, .err = std::string(notConnected)};
    if (answer.kind == BrowserBridge::Answer::Kind::timedOut) return ShellResult{.status = -1, .timedOut = true};
    // One answer per connected extension (a browser with several profiles runs one in each): reads add
    // up, and an act is reported by the extension that found the tab or window.
    ShellResult result;
    std::optional<std::string> reply;
    std::optional<std::string> error;
    for (const auto& text : answer.replies) {
        const auto r = parseJson(text).value_or(Json());
        if (!r.is_object()) continue;
        if (r.contains("text") && r["text"].is_string()) result.out += r["text"].get<std::string>();
        if (r.contains("reply") && r["reply"].is_string() && (!reply || *reply == "gone"))
            reply = r["reply"].get<std::string>();
        if (r.contains("error") && r["error"].is_string()) error = r["error"].get<std::string>();
    }
    if (reply) {
        result.out = *reply;
    } else if (result.out.empty() && error) {
        return ShellResult{.status = 1, .err = *error};
    }
    return result;
}

std::optional<ShellResult> runTool(const std::string& script, double timeout) {
    return bridgeRunner(BrowserBridge::shared(), script, timeout);
}

std::optional<std::string> run(const std::string& script, double timeout, const Runner& runner) {
    const auto r = runner(script, timeout);
    if (!r || r->timedOut || r->status != 0) return std::nullopt;
    return trimmed(r->out);
}

} // namespace sweeply::BrowserReader
