#include "Model/Config.hpp"

#include "Browser/KnownBrowsers.hpp"
#include "Model/Lenient.hpp"
#include "Network/SpeedTest.hpp"

namespace sweeply {
using namespace jsonio;

namespace {
constexpr double minIdle = 60, maxIdle = 2592000; // a minute to 30 days
constexpr double oneDay = 86400;
} // namespace

bool Limits::operator==(const Limits& o) const {
    return windowIdle == o.windowIdle && tabIdle == o.tabIdle && sessionIdle == o.sessionIdle &&
           devServerIdle == o.devServerIdle && appNoWindows == o.appNoWindows && appUnused == o.appUnused &&
           backgroundIdle == o.backgroundIdle && cpuHogWindow == o.cpuHogWindow &&
           cpuHogShare == o.cpuHogShare;
}

bool UsageAlerts::operator==(const UsageAlerts& o) const {
    return on == o.on && never == o.never && appCPUCores == o.appCPUCores && appCPUWindow == o.appCPUWindow;
}

bool Config::operator==(const Config& o) const {
    return scheduleMinutes == o.scheduleMinutes && limits == o.limits && allowlist == o.allowlist &&
           usageAlerts == o.usageAlerts && browsers == o.browsers && diskOff == o.diskOff &&
           projectRoots == o.projectRoots && ignoredFiles == o.ignoredFiles &&
           learningUntil == o.learningUntil && speedTestAuto == o.speedTestAuto &&
           speedTestBudgetGB == o.speedTestBudgetGB && speedDirectory == o.speedDirectory &&
           sslProxyHosts == o.sslProxyHosts &&
           sslNeverHosts == o.sslNeverHosts;
}

std::string Config::defaultSpeedDirectory() {
    return std::string(SpeedTest::defaultDirectory);
}

// Every browser the bridge can talk to: one that is not installed or not connected is simply not read.
std::vector<std::string> Config::defaultBrowsers() {
    std::vector<std::string> out;
    for (const auto& b : knownBrowsers()) out.emplace_back(b.id);
    return out;
}

// Empty: no program of this desktop pins its certificates the way one vendor's own services do
// elsewhere, so nothing needs to pass undecrypted from the start. A list the user stored stays.
std::vector<std::string> Config::defaultNeverHosts() {
    return {};
}

Config Config::fresh(Date now) {
    Config c;
    c.learningUntil = addSeconds(now, oneDay);
    return c;
}

std::optional<Config> Config::decode(std::string_view text) {
    const std::string clean = validUtf8(text);
    auto j = parseJson(clean);
    if (!j || !j->is_object()) return std::nullopt;
    Config c;
    from_json(*j, c);
    if (clean != text) c.decodeIssues = true;
    return c;
}

namespace {

// Builds the top-level object of a document that may stop being JSON anywhere: a member goes in once
// its value is complete, so what it holds at the first error is every setting written out whole
// before it. Containers deeper than the usual bound stop the reading like any other error.
class WholeMembers : public nlohmann::json_sax<Json> {
  public:
    Json whole = Json::object();
    bool topObject = false;
    std::size_t stoppedAt = 0; // byte offset of the error; 0 when the document read to its end

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (path_.empty()) {
            topObject = true;
            path_.push_back(&root_);
            return true;
        }
        return open(Json::object());
    }
    bool key(string_t& k) override {
        (path_.size() == 1 ? member_ : keys_.back()) = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (path_.empty()) return false; // not a settings object
        return open(Json::array());
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        stoppedAt = position == 0 ? 1 : position;
        return false;
    }

  private:
    Json root_ = Json::object(); // the top level; members arrive in `whole` when complete
    Json value_;                 // the member being read
    std::vector<Json*> path_;    // open containers: the top level, then inside value_
    std::vector<std::string> keys_;
    std::string member_;

    Json* place(Json&& v) {
        if (path_.size() == 1) {
            value_ = std::move(v);
            return &value_;
        }
        Json& parent = *path_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[keys_.back()];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json&& v) {
        if (path_.empty()) return false; // a bare value is no settings object
        place(std::move(v));
        if (path_.size() == 1) whole[member_] = std::move(value_);
        return true;
    }
    bool open(Json&& container) {
        if (path_.size() >= maxJsonNesting) return false;
        path_.push_back(place(std::move(container)));
        keys_.emplace_back();
        return true;
    }
    bool close() {
        path_.pop_back();
        if (path_.empty()) return true;
        keys_.pop_back();
        if (path_.size() == 1) whole[member_] = std::move(value_);
        return true;
    }
};

} // namespace

Config Config::recover(std::string_view text, std::vector<std::string>& kept, std::string& why) {
    const std::string clean = validUtf8(text);
    WholeMembers reader;
    const bool complete = Json::sax_parse(clean.begin(), clean.end(), &reader, Json::input_format_t::json, true);
    if (text.empty())
        why = "is empty";
    else if (!reader.topObject)
        why = "is not a settings object";
    else if (complete)
        why = "could not be read as settings";
    else if (reader.stoppedAt > 0)
        why = "is cut short or damaged at byte " + std::to_string(reader.stoppedAt);
    else
        why = "nests deeper than " + std::to_string(maxJsonNesting) + " levels";
    kept.clear();
    Config c;
    from_json(reader.whole, c);
    Json known;
    to_json(known, c);
    for (const auto& [key, value] : reader.whole.items())
        if (known.contains(key)) kept.push_back(key);
    c.decodeIssues = true;
    return c;
}

void to_json(Json& j, const Limits& l) {
    j = Json::object();
    put(j, "windowIdle", l.windowIdle);
    put(j, "tabIdle", l.tabIdle);
    put(j, "sessionIdle", l.sessionIdle);
    put(j, "devServerIdle", l.devServerIdle);
    put(j, "appNoWindows", l.appNoWindows);
    put(j, "appUnused", l.appUnused);
    put(j, "backgroundIdle", l.backgroundIdle);
    put(j, "cpuHogWindow", l.cpuHogWindow);
    put(j, "cpuHogShare", l.cpuHogShare);
}

void from_json(const Json& j, Limits& l) {
    if (!j.is_object()) fail("expected an object");
    lenient::Reader r{j};
    const Limits d;
    l.windowIdle = r.number("windowIdle", d.windowIdle, minIdle, maxIdle);
    l.tabIdle = r.number("tabIdle", d.tabIdle, minIdle, maxIdle);
    l.sessionIdle = r.number("sessionIdle", d.sessionIdle, minIdle, maxIdle);
    l.devServerIdle = r.number("devServerIdle", d.devServerIdle, minIdle, maxIdle);
    l.appNoWindows = r.number("appNoWindows", d.appNoWindows, minIdle, maxIdle);
    l.appUnused = r.number("appUnused", d.appUnused, minIdle, maxIdle);
    l.backgroundIdle = r.number("backgroundIdle", d.backgroundIdle, minIdle, maxIdle);
    l.cpuHogWindow = r.number("cpuHogWindow", d.cpuHogWindow, minIdle, maxIdle);
    l.cpuHogShare = r.number("cpuHogShare", d.cpuHogShare, 0.05, 64);
    l.decodeIssues = r.issues;
}

void to_json(Json& j, const UsageAlerts& u) {
    j = Json::object();
    put(j, "on", u.on);
    put(j, "never", u.never);
    put(j, "appCPUCores", u.appCPUCores);
    put(j, "appCPUWindow", u.appCPUWindow);
}

void from_json(const Json& j, UsageAlerts& u) {
    if (!j.is_object()) fail("expected an object");
    lenient::Reader r{j};
    const UsageAlerts d;
    u.on = r.boolean("on", d.on);
    u.never = r.strings("never");
    u.appCPUCores = r.number("appCPUCores", d.appCPUCores, 0.5, 64);
    u.appCPUWindow = r.number("appCPUWindow", d.appCPUWindow, 60, 3600);
    u.decodeIssues = r.issues;
}

void to_json(Json& j, const Config& c) {
    j = Json::object();
    put(j, "scheduleMinutes", c.scheduleMinutes);
    put(j, "limits", c.limits);
    put(j, "allowlist", c.allowlist);
    put(j, "usageAlerts", c.usageAlerts);
    put(j, "browsers", c.browsers);
    put(j, "diskOff", c.diskOff);
    put(j, "projectRoots", c.projectRoots);
    put(j, "ignoredFiles", c.ignoredFiles);
    put(j, "learningUntil", c.learningUntil);
    put(j, "speedTestAuto", c.speedTestAuto);
    put(j, "speedTestBudgetGB", c.speedTestBudgetGB);
    put(j, "speedDirectory", c.speedDirectory);
    put(j, "sslProxyHosts", c.sslProxyHosts);
    put(j, "sslNeverHosts", c.sslNeverHosts);
}

namespace {

// A nested record: absent gives its defaults; a value that is not an object gives them with an issue.
template <class T> T nested(lenient::Reader& r, const char* key) {
    const Json* v = r.find(key);
    if (!v) return T{};
    if (!v->is_object()) {
        r.issues = true;
        return T{};
    }
    T out{};
    from_json(*v, out);
    if (out.decodeIssues) r.issues = true;
    out.decodeIssues = false; // inside a Config only the top-level flag reports
    return out;
}

} // namespace

void from_json(const Json& j, Config& c) {
    if (!j.is_object()) fail("expected an object");
    lenient::Reader r{j};
    c.scheduleMinutes = r.integer("scheduleMinutes", 15, 1, 1440);
    c.limits = nested<Limits>(r, "limits");
    c.allowlist = nested<Allowlist>(r, "allowlist");
    c.usageAlerts = nested<UsageAlerts>(r, "usageAlerts");
    c.browsers = r.strings("browsers", Config::defaultBrowsers(), {});
    c.diskOff = r.strings("diskOff");
    c.projectRoots = r.strings("projectRoots", {"~/Projects"}, {});
    c.ignoredFiles = r.strings("ignoredFiles");

    // Unlike every other key, a missing end of learning is an issue: the file does not hold these settings.
    const Json* until = r.find("learningUntil");
    std::optional<Date> learningUntil;
    if (until && until->is_string()) learningUntil = parseIso(until->get_ref<const std::string&>());
    if (!learningUntil) r.issues = true;
    c.learningUntil = learningUntil.value_or(addSeconds(currentDate(), oneDay));

    c.speedTestAuto = r.boolean("speedTestAuto", true);
    c.speedTestBudgetGB = r.integer("speedTestBudgetGB", 200, 1, 10000);
    c.speedDirectory = Config::defaultSpeedDirectory();
    if (const Json* v = r.find("speedDirectory")) {
        if (v->is_string() && SpeedTest::validDirectory(v->get_ref<const std::string&>()))
            c.speedDirectory = v->get<std::string>();
        else
            r.issues = true;
    }
    c.sslProxyHosts = r.strings("sslProxyHosts");
    c.sslNeverHosts = r.strings("sslNeverHosts", Config::defaultNeverHosts(), Config::defaultNeverHosts());
    c.decodeIssues = r.issues;
}

} // namespace sweeply
