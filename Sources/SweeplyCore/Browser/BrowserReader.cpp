#include "Browser/BrowserReader.hpp"
#include "Base/Text.hpp"

#include <QString>

#include <charconv>

namespace sweeply::BrowserReader {

namespace {

constexpr char recordEnd = '\x1e';
constexpr char fieldSep = '\x1f';

std::string lines(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\n';
        out += p;
    }
    return out;
}

bool isSafari(std::string_view browser) {
    return browser == safari;
}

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

const std::string cleanHandler = lines({
    "on clean(s)",
    "  set s to s as text",
    "  repeat with c in {30, 31}",
    "    set AppleScript's text item delimiters to {character id (contents of c)}",
    "    set parts to text items of s",
    "    set AppleScript's text item delimiters to \" \"",
    "    set s to parts as text",
    "  end repeat",
    "  set AppleScript's text item delimiters to \"\"",
    "  return s",
    "end clean",
});

const std::string windowRecord = lines({
    "      set b to bounds",
    "      set out to out & \"W\" & sep & (contents of wid) & sep & (item 1 of b) & \" \" & (item 2 of b) & "
    "\" \" & "
    "(item 3 of b) & \" \" & (item 4 of b) & sep & my clean(name) & eol",
});

const std::string chromeBody = lines({
    "    set wids to id of windows",
    "    set fid to \"\"",
    "    repeat with x in wids",
    "      try",
    "        if mode of window id (contents of x) is \"normal\" then",
    "          set fid to contents of x",
    "          exit repeat",
    "        end if",
    "      end try",
    "    end repeat",
    "    repeat with wid in wids",
    "      try",
    "        tell window id (contents of wid)",
    "          if mode is \"normal\" then",
    "            set aid to id of active tab",
    "            set ids to id of tabs",
    "            set urls to URL of tabs",
    "            set titles to title of tabs",
    "            if (count of ids) = (count of urls) and (count of ids) = (count of titles) then",
    "              repeat with i from 1 to count of ids",
    "                set out to out & (contents of wid) & sep & (item i of ids) & sep & i & sep & ((item i "
    "of ids) = "
    "aid) & sep & ((contents of wid) = fid) & sep & my clean(item i of urls) & sep & my clean(item i of "
    "titles) & eol",
    "              end repeat",
    "            end if",
    "          end if",
    "          -- Every window is listed, private ones too; only normal windows' tabs are read.",
    windowRecord,
    "        end tell",
    "      end try",
    "    end repeat",
});

const std::string safariBody = lines({
    "    set wids to id of windows",
    "    set fid to \"\"",
    "    repeat with x in wids",
    "      try",
    "        get current tab of window id (contents of x)",
    "        set fid to contents of x",
    "        exit repeat",
    "      end try",
    "    end repeat",
    "    repeat with wid in wids",
    "      try",
    "        tell window id (contents of wid)",
    "          set ci to index of current tab",
    "          set urls to URL of tabs",
    "          set names to name of tabs",
    "          if (count of urls) = (count of names) then",
    "            repeat with i from 1 to count of urls",
    "              set u to item i of urls",
    "              if u is not missing value then",
    "                set out to out & (contents of wid) & sep & \"\" & sep & i & sep & (i = ci) & sep & "
    "((contents of "
    "wid) = fid) & sep & my clean(u) & sep & my clean(item i of names) & eol",
    "              end if",
    "            end repeat",
    "          end if",
    "          -- Listed unless reading its tabs failed; a window whose tabs did not all read is refused, or "
    "skipped "
    "at close.",
    windowRecord,
    "        end tell",
    "      end try",
    "    end repeat",
});

// The frame shared by the show and close-tab scripts, with the body inside the window.
std::string tabFrame(const BrowserTab& tab, const std::string& window, const std::string& body) {
    const auto q = quote(tab.browser);
    return lines({
        "if application id " + q + " is running then",
        "  tell application id " + q,
        "    if not (exists window id " + window + ") then return \"gone\"",
        "    tell window id " + window,
        body,
        "    end tell",
        "  end tell",
        "end if",
        "return \"gone\"",
    });
}

std::string windowRef(const std::string& browser, std::int64_t windowID) {
    const auto id = std::to_string(windowID);
    return isSafari(browser) ? id : "\"" + id + "\"";
}

} // namespace

std::string quote(std::string_view value) {
    std::string doubled;
    for (char c : value) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    std::string out = "\"";
    for (char c : doubled) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

std::string readScript(const std::string& browser) {
    const auto q = quote(browser);
    return lines({
        cleanHandler,
        "set sep to character id 31",
        "set eol to character id 30",
        "set out to \"\"",
        "if application id " + q + " is running then",
        "  tell application id " + q,
        isSafari(browser) ? safariBody : chromeBody,
        "  end tell",
        "end if",
        "return out",
    });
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
        } else if (r->err.find("-1743") != std::string::npos) {
            result.denied.push_back(browser);
        }
    }
    return result;
}

std::optional<std::string> showScript(const BrowserTab& tab) {
    if (isSafari(tab.browser))
        return tabFrame(tab, windowRef(tab.browser, tab.windowID),
                        lines({
                            "      repeat with i from 1 to count of tabs",
                            "        considering case",
                            "          set same to (URL of tab i is " + quote(tab.url) + ")",
                            "        end considering",
                            "        if same then",
                            "          set current tab to tab i",
                            "          set index to 1",
                            "          return \"shown\"",
                            "        end if",
                            "      end repeat",
                            "      return \"gone\"",
                        }));
    if (!digitsOnly(tab.tabID)) return std::nullopt;
    const auto tid = "\"" + *tab.tabID + "\"";
    return tabFrame(tab, windowRef(tab.browser, tab.windowID),
                    lines({
                        "      set i to 0",
                        "      repeat with k from 1 to count of tabs",
                        "        if (id of tab k as text) is " + tid + " then set i to k",
                        "      end repeat",
                        "      if i is 0 then return \"gone\"",
                        "      set active tab index to i",
                        "      set index to 1",
                        "      return \"shown\"",
                    }));
}

std::optional<std::string> closeScript(const BrowserTab& tab, bool evenShown) {
    if (isSafari(tab.browser))
        return tabFrame(tab, windowRef(tab.browser, tab.windowID),
                        lines({
                            "      set ci to index of current tab",
                            "      repeat with i from 1 to count of tabs",
                            "        considering case",
                            "          set same to (URL of tab i is " + quote(tab.url) + ")",
                            "        end considering",
                            "        if same then",
                            evenShown ? "" : "          if i is ci then return \"active\"",
                            "          set n to count of tabs",
                            "          close tab i",
                            "          delay 0.5",
                            "          if (count of tabs) is n then return \"asked\"",
                            "          return \"closed\"",
                            "        end if",
                            "      end repeat",
                            "      return \"gone\"",
                        }));
    if (!digitsOnly(tab.tabID)) return std::nullopt;
    const auto tid = "\"" + *tab.tabID + "\"";
    return tabFrame(
        tab, windowRef(tab.browser, tab.windowID),
        lines({
            "      if not (exists tab id " + tid + ") then return \"gone\"",
            "      considering case",
            "        set same to (URL of tab id " + tid + " is " + quote(tab.url) + ")",
            "      end considering",
            "      if not same then return \"gone\"",
            evenShown ? "" : "      if (id of active tab as text) is " + tid + " then return \"active\"",
            "      close tab id " + tid,
            "      delay 0.5",
            "      if exists tab id " + tid + " then return \"asked\"",
            "      return \"closed\"",
        }));
}

std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                              const std::vector<std::string>& urls) {
    const auto q = quote(browser);
    const auto w = windowRef(browser, windowID);
    std::string list = "{";
    for (std::size_t i = 0; i < urls.size(); ++i) list += (i ? ", " : "") + quote(urls[i]);
    list += "}";
    return lines({
        "if application id " + q + " is running then",
        "  tell application id " + q,
        "    if not (exists window id " + w + ") then return \"gone\"",
        "    if frontmost and (index of window id " + w + ") is 1 then return \"shown\"",
        "    tell window id " + w,
        isSafari(browser)
            ? lines({"      considering case"})
            : lines({"      if mode is not \"normal\" then return \"gone\"", "      considering case"}),
        "        if (URL of tabs) is not " + list + " then return \"changed\"",
        "      end considering",
        "      close",
        "    end tell",
        "    delay 0.5",
        "    if exists window id " + w + " then return \"asked\"",
        "    return \"closed\"",
        "  end tell",
        "end if",
        "return \"gone\"",
    });
}

std::optional<ShellResult> runTool(const std::string& script, double timeout) {
    return Shell::run({std::string(scriptTool), "-e", script}, std::nullopt, timeout);
}

std::optional<std::string> run(const std::string& script, double timeout, const Runner& runner) {
    const auto r = runner(script, timeout);
    if (!r || r->timedOut || r->status != 0) return std::nullopt;
    return trimmed(r->out);
}

} // namespace sweeply::BrowserReader
