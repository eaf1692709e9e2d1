#pragma once
// The user's settings, stored as config.json. Reading is lenient: it never rejects the file for a
// bad value but falls back, clamps and sets `decodeIssues`, which tells the owner the file needs repair.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/JsonFwd.hpp"
#include "Model/Allowlist.hpp"
#include "Records/ProxyRules.hpp"

namespace sweeply {

inline constexpr const char* configFile = "config.json";

// Idle limits in seconds; the rules that use them are the planner's.
struct Limits {
    double windowIdle = 7200;
    double tabIdle = 14400;
    double sessionIdle = 3600;
    double devServerIdle = 1800;
    double appNoWindows = 3600;
    double appUnused = 14400;
    double backgroundIdle = 3600;
    double cpuHogWindow = 600;
    double cpuHogShare = 0.8;  // share of one core
    bool decodeIssues = false; // never stored

    // Names one limit, as in `Limits::steps(&Limits::tabIdle)`.
    using Field = double Limits::*;
    // The presets a picker offers for a limit, ascending; none for cpuHogShare.
    static std::vector<double> steps(Field);
    // The presets, with `current` added in order when it is not one of them.
    static std::vector<double> items(Field, double current);
    // "30 minutes", "1 hour", "3 days", "2 weeks"; other durations as Format::duration gives them.
    static std::string label(double seconds);
    // A typed duration kept within a minute and a week.
    static double clamped(double seconds);
    // How far back the idle clocks keep CPU readings for these limits.
    double cpuHorizon() const;

    bool operator==(const Limits& o) const;
};

struct UsageAlerts {
    bool on = true;
    std::vector<std::string> never; // alert keys silenced for good
    double appCPUCores = 2;
    double appCPUWindow = 600;
    bool decodeIssues = false; // never stored

    static std::vector<double> coreSteps();
    static std::vector<double> windowSteps();    // seconds
    static std::string coresLabel(double cores); // "1 core", "2 cores", "0.5 cores"

    bool operator==(const UsageAlerts& o) const;
};

struct Config {
    std::int64_t scheduleMinutes = 15;
    Limits limits;
    Allowlist allowlist;
    UsageAlerts usageAlerts;
    std::vector<std::string> browsers = defaultBrowsers();
    std::vector<std::string> diskOff; // raw values of DiskRule, not checked
    std::vector<std::string> projectRoots{"~/Projects"};
    std::vector<std::string> ignoredFiles;
    Date learningUntil{};
    bool speedTestAuto = true;
    std::int64_t speedTestBudgetGB = 200;
    std::string speedDirectory = defaultSpeedDirectory(); // host of the speed test's server directory
    std::vector<std::string> sslProxyHosts;
    std::vector<std::string> sslNeverHosts = defaultNeverHosts();
    bool decodeIssues = false; // never stored

    static Config fresh(Date now); // defaults, learning for one day from now
    static std::vector<std::string> defaultBrowsers();
    static std::vector<std::string> defaultNeverHosts();
    static std::vector<std::string> allBrowsers();         // whose tabs can be read: those installed here
    static std::vector<std::int64_t> speedBudgetChoices(); // gigabytes per month
    static std::string defaultSpeedDirectory();

    // The HTTPS decryption rules handed to the capture engine.
    ProxyRules proxyRules() const;

    // config.json as text: invalid UTF-8 is replaced (and flagged) rather than failing the whole file.
    // Absent only when the text is not JSON or its top level is not an object.
    static std::optional<Config> decode(std::string_view text);
    // What can still be read from a config.json that does not decode: the settings whose values are
    // whole in the readable start of a document cut short or spoilt part-way, read leniently; every
    // other setting takes its default. `kept` gets the names of the settings read (none: all
    // defaults); `why` says what is wrong with the text.
    static Config recover(std::string_view text, std::vector<std::string>& kept, std::string& why);

    // The settings fields only; `decodeIssues` takes no part.
    bool operator==(const Config& o) const;
};

void to_json(Json&, const Limits&);
void from_json(const Json&, Limits&);
void to_json(Json&, const UsageAlerts&);
void from_json(const Json&, UsageAlerts&);
void to_json(Json&, const Config&);
void from_json(const Json&, Config&); // lenient; throws only when the value is not an object

} // namespace sweeply
