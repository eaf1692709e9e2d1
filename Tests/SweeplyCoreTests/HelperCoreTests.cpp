#include <gtest/gtest.h>

#include <deque>

#include "Capture/HelperCore.hpp"

using namespace sweeply;
namespace PS = ProxySettings;

namespace {

struct FakePrefs : ProxyPrefsStore {
    std::optional<SettingsMap> services; // absent: the preferences cannot be opened
    std::deque<PrefsWrite> outcomes;     // scripted results of the next writes; then applied
    int reads = 0, writes = 0;

    std::optional<SettingsMap> read() override {
        ++reads;
        return services;
    }
    PrefsWrite write(const SettingsMap& m) override {
        ++writes;
        auto outcome = PrefsWrite::applied;
        if (!outcomes.empty()) outcome = outcomes.front(), outcomes.pop_front();
        if (outcome != PrefsWrite::notCommitted && services)
            for (const auto& [id, d] : m)
                if (services->count(id)) (*services)[id] = d;
        return outcome;
    }
};

struct FakeFile : SaveFileStore {
    std::optional<std::vector<std::uint8_t>> data;
    bool failStore = false;
    bool unreadable = false; // there, but cannot be opened
    int stores = 0;
    std::optional<std::vector<std::uint8_t>> aside;
    std::optional<std::string> refused; // there for good, but never settings (a pipe, too large)

    std::optional<std::vector<std::uint8_t>> load() override {
        return unreadable || refused ? std::nullopt : data;
    }
    std::optional<std::string> refusal() const override { return data ? refused : std::nullopt; }
    bool exists() override { return data.has_value(); }
    std::optional<std::string> keepAside() override {
        if (!data) return std::nullopt;
        aside = data;
        return "saved.bad";
    }
    bool store(const std::vector<std::uint8_t>& b) override {
        ++stores;
        if (failStore) return false;
        data = b;
        return true;
    }
    void remove() override { data.reset(); }
    std::optional<SettingsMap> saved() const { return data ? PS::decode(*data) : std::nullopt; }
};

// The user's own: GNOME on a proxy auto-configuration with a manual host left over; KDE never set.
const ProxiesDict gnomeUser{{"mode", "auto"},
                            {"autoconfig-url", "http://wpad.example/proxy.pac"},
                            {"http.host", "corp.example"},
                            {"http.port", 3128}};
const ProxiesDict kdeUser{};
const SettingsMap user{{"gnome", gnomeUser}, {"kde", kdeUser}};

struct Rig {
    FakePrefs prefs;
    FakeFile file;
    bool alive = true;
    int probes = 0;
    std::vector<std::string> logged;
    HelperCore core{prefs, file, [this](std::int64_t) { return ++probes, alive; },
                    [this](const std::string& line) { logged.push_back(line); }};
    Rig() { prefs.services = user; }
    bool allOurs(std::int64_t port) const {
        for (const auto& [id, d] : *prefs.services)
            if (!PS::isOurs(id, d, "127.0.0.1", port)) return false;
        return true;
    }
};

} // namespace

TEST(HelperCoreEnable, acceptsOnlyTheEnginesAddress) {
    struct Case {
        std::string host;
        std::int64_t port;
        bool ok;
    };
    const Case cases[] = {{"localhost", 9095, false}, {"127.0.0.1", 9090, false}, {"127.0.0.1", 9112, false},
                          {"127.0.0.2", 9095, false}, {"127.0.0.1", 9091, true},  {"127.0.0.1", 9111, true}};
    for (const auto& c : cases) {
        Rig r;
        auto err = r.core.enable(c.host, c.port);
        if (c.ok) {
            EXPECT_EQ(err, std::nullopt) << c.host << ":" << c.port;
            EXPECT_TRUE(r.allOurs(c.port));
            EXPECT_EQ(r.core.port(), c.port);
            EXPECT_EQ(r.core.touched(), (std::set<std::string>{"gnome", "kde"}));
        } else {
            EXPECT_EQ(err, "Invalid proxy address") << c.host << ":" << c.port;
            EXPECT_EQ(r.prefs.reads + r.prefs.writes + r.file.stores, 0);
        }
    }
}

TEST(HelperCoreEnable, failsBeforeSwitchingWhenSettingsCannotBeReadOrSaved) {
    for (std::optional<SettingsMap> services :
         {std::optional<SettingsMap>{}, std::optional<SettingsMap>{SettingsMap{}}}) {
        Rig r;
        r.prefs.services = services;
        EXPECT_EQ(r.core.enable("127.0.0.1", 9095), "Can't open the network settings");
        EXPECT_EQ(r.file.stores, 0);
        EXPECT_EQ(r.prefs.writes, 0);
    }
    Rig r;
    r.file.failStore = true;
    EXPECT_EQ(r.core.enable("127.0.0.1", 9095), "Can't save the current proxy settings");
    EXPECT_EQ(r.prefs.writes, 0);
    EXPECT_EQ(r.prefs.services, user);
    EXPECT_FALSE(r.core.applied());
}

TEST(HelperCoreEnable, secondEnableKeepsTheFirstSavedCopy) {
    Rig r;
    r.prefs.services = SettingsMap{{"gnome", gnomeUser}};
    ASSERT_EQ(r.core.enable("127.0.0.1", 9091), std::nullopt);
    r.prefs.services->emplace("kde", ProxiesDict{{"ProxyType", "0"}}); // kioslaverc appeared since
    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    EXPECT_EQ(r.core.port(), 9095);
    EXPECT_TRUE(r.allOurs(9095));
    const SettingsMap expectedSaved{{"gnome", gnomeUser}, {"kde", ProxiesDict{{"ProxyType", "0"}}}};
    EXPECT_EQ(r.file.saved(), expectedSaved);

    EXPECT_TRUE(r.core.restore());
    EXPECT_EQ(r.prefs.services, expectedSaved);
    EXPECT_FALSE(r.core.applied());
    EXPECT_EQ(r.core.port(), std::nullopt);
}

TEST(HelperCoreEnable, neverSavesTheEnginesAddressAsTheUsersOwn) {
    const SettingsMap leftOn{{"gnome", PS::applying("gnome", gnomeUser, "127.0.0.1", 9100)}};
    const SettingsMap leftOnSaved{
        {"gnome", PS::withoutEngine("gnome", PS::applying("gnome", gnomeUser, "127.0.0.1", 9100))}};
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> file;
    };
    const Case cases[] = {
        {"no saved file, settings left pointing at the engine", std::nullopt},
        {"corrupt saved file", std::vector<std::uint8_t>{'x', 'y'}},
    };
    for (const auto& c : cases) {
        Rig r;
        r.prefs.services = leftOn;
        r.file.data = c.file;
        ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt) << c.name;
        EXPECT_EQ(r.file.saved(), leftOnSaved) << c.name;
    }
}

TEST(HelperCoreEnable, failedWritesRestoreAndReport) {
    struct Case {
        const char* name;
        bool enabledBefore;
        std::deque<PrefsWrite> outcomes; // the enable's write, then the restore's
        std::string error;
        bool appliedAfter;
        std::optional<std::int64_t> portAfter;
    };
    const Case cases[] = {
        {"not committed, restored",
         false,
         {PrefsWrite::notCommitted},
         "Can't change the network settings",
         false,
         std::nullopt},
        {"not applied, restored",
         false,
         {PrefsWrite::committedNotApplied},
         "Can't apply the network settings",
         false,
         std::nullopt},
        {"restore fails too",
         false,
         {PrefsWrite::notCommitted, PrefsWrite::notCommitted},
         "Can't change the network settings",
         true,
         std::nullopt},
        {"second enable fails, restored to the user's own",
         true,
         {PrefsWrite::notCommitted},
         "Can't change the network settings",
         false,
         std::nullopt},
        {"second enable fails, restore fails: still on the first port",
         true,
         {PrefsWrite::committedNotApplied, PrefsWrite::committedNotApplied},
         "Can't apply the network settings",
         true,
         9091},
    };
    for (const auto& c : cases) {
        Rig r;
        if (c.enabledBefore) {
            ASSERT_EQ(r.core.enable("127.0.0.1", 9091), std::nullopt);
        }
        r.prefs.outcomes = c.outcomes;
        EXPECT_EQ(r.core.enable("127.0.0.1", 9095), c.error) << c.name;
        EXPECT_EQ(r.core.applied(), c.appliedAfter) << c.name;
        EXPECT_EQ(r.core.port(), c.portAfter) << c.name;
        if (!c.appliedAfter)
            EXPECT_EQ(r.prefs.services, user) << c.name;
        else
            EXPECT_EQ(r.file.saved(), user) << c.name; // the user's settings are never lost
    }
}

TEST(HelperCoreRestore, keepsTheFileUntilTheWriteIsApplied) {
    Rig r;
    r.prefs.services = SettingsMap{{"gnome", gnomeUser}};
    const int writes = r.prefs.writes;
    EXPECT_TRUE(r.core.restore()); // nothing saved: nothing written
    EXPECT_EQ(r.prefs.writes, writes);

    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    auto services = r.prefs.services;
    r.prefs.services.reset();
    EXPECT_FALSE(r.core.restore());
    r.prefs.services = SettingsMap{};
    EXPECT_FALSE(r.core.restore());
    r.prefs.services = services;
    for (auto outcome : {PrefsWrite::notCommitted, PrefsWrite::committedNotApplied}) {
        r.prefs.outcomes = {outcome};
        EXPECT_FALSE(r.core.restore());
        EXPECT_TRUE(r.core.applied());
        EXPECT_EQ(r.core.port(), 9095);
    }
    // A store gone since is dropped; one that appeared since gets its own settings without the engine.
    r.prefs.services = SettingsMap{{"kde", PS::applying("kde", {}, "127.0.0.1", 9095)}};
    EXPECT_TRUE(r.core.restore());
    EXPECT_EQ(r.prefs.services,
              (SettingsMap{{"kde", PS::withoutEngine("kde", PS::applying("kde", {}, "127.0.0.1", 9095))}}));
}

TEST(HelperCoreRestore, leftoverFromAnEarlierRunIsPutBack) {
    Rig r;
    r.file.data = PS::encode(user);
    r.prefs.services = SettingsMap{{"gnome", PS::applying("gnome", gnomeUser, "127.0.0.1", 9100)}, {"kde", kdeUser}};
    r.core.restoreLeftover();
    EXPECT_EQ(r.prefs.services, user);
    EXPECT_FALSE(r.core.applied());

    Rig idle;
    idle.core.restoreLeftover();
    EXPECT_EQ(idle.prefs.writes, 0);
}

TEST(HelperCoreWatchdog, restoresOnTheThirdSilentTick) {
    Rig idle;
    idle.core.tick();
    EXPECT_EQ(idle.core.ticks(), 0);
    EXPECT_EQ(idle.probes, 0);

    Rig r;
    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    r.alive = false;
    r.core.tick();
    r.alive = true; // answers on the second tick: the count starts again
    r.core.tick();
    EXPECT_EQ(r.core.deadTicks(), 0);
    r.alive = false;
    r.core.tick();
    r.core.tick();
    EXPECT_TRUE(r.core.applied());
    r.core.tick();
    EXPECT_FALSE(r.core.applied());
    EXPECT_EQ(r.prefs.services, user);
    EXPECT_EQ(r.core.ticks(), 0);
}

TEST(HelperCoreWatchdog, keepsRetryingAFailedRestoreAndWatchesWithoutAPort) {
    Rig r;
    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    r.alive = false;
    r.prefs.outcomes = {PrefsWrite::notCommitted, PrefsWrite::notCommitted};
    for (int i = 0; i < 4; ++i) r.core.tick(); // restores on the third and fourth tick, both fail
    EXPECT_TRUE(r.core.applied());
    EXPECT_EQ(r.prefs.writes, 3);
    r.core.tick();
    EXPECT_FALSE(r.core.applied());

    // A file left by an earlier run whose restore failed: no port, so every tick is silent.
    Rig left;
    left.file.data = PS::encode(user);
    left.prefs.services = SettingsMap{{"gnome", PS::applying("gnome", gnomeUser, "127.0.0.1", 9100)}};
    left.prefs.outcomes = {PrefsWrite::notCommitted};
    left.core.restoreLeftover();
    ASSERT_TRUE(left.core.applied());
    left.core.tick();
    left.core.tick();
    EXPECT_EQ(left.probes, 0);
    left.core.tick();
    EXPECT_FALSE(left.core.applied());
}

TEST(HelperCoreWatchdog, tamperScanEveryThirdTick) {
    Rig r;
    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    auto& services = *r.prefs.services;
    services.erase("kde"); // a store gone is no tampering
    r.core.tick();
    r.core.tick();
    r.core.tick();
    EXPECT_FALSE(r.core.tampered());

    services["gnome"]["mode"] = "none";
    r.core.tick();
    r.core.tick();
    EXPECT_FALSE(r.core.tampered()); // not a scan tick yet
    r.core.tick();
    EXPECT_TRUE(r.core.tampered());

    services["gnome"]["mode"] = "manual";
    for (int i = 0; i < 3; ++i) r.core.tick();
    EXPECT_FALSE(r.core.tampered());

    services["gnome"]["https.port"] = 9096;
    auto unreadable = std::move(r.prefs.services);
    r.prefs.services.reset();
    for (int i = 0; i < 3; ++i) r.core.tick();
    EXPECT_FALSE(r.core.tampered()); // unreadable: left as it was
    r.prefs.services = std::move(unreadable);
    for (int i = 0; i < 3; ++i) r.core.tick();
    EXPECT_TRUE(r.core.tampered());
}

TEST(HelperCoreWatchdog, savedFileDeletedByHandStopsIt) {
    Rig r;
    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    r.file.data.reset();
    EXPECT_FALSE(r.core.applied());
    r.alive = false;
    for (int i = 0; i < 5; ++i) r.core.tick();
    EXPECT_EQ(r.probes, 0);
    EXPECT_TRUE(r.allOurs(9095));
}

TEST(HelperCoreSavedFile, fileThatCannotBeReadIsAFailureNeverNothingSaved) {
    Rig r;
    ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
    const auto saved = r.file.data;
    r.file.unreadable = true; // no descriptor free, or a folder that is no longer trusted

    EXPECT_FALSE(r.core.restore());
    EXPECT_TRUE(r.core.applied());
    EXPECT_TRUE(r.allOurs(9095));
    // Another enable must not save the switched settings over the user's own.
    const int writes = r.prefs.writes;
    EXPECT_EQ(r.core.enable("127.0.0.1", 9096), "Can't save the current proxy settings");
    EXPECT_EQ(r.prefs.writes, writes);
    r.core.restoreLeftover();
    r.alive = false;
    for (int i = 0; i < 4; ++i) r.core.tick(); // the watchdog keeps trying
    EXPECT_EQ(r.file.data, saved);
    EXPECT_EQ(r.prefs.writes, writes);

    r.file.unreadable = false;
    EXPECT_TRUE(r.core.restore());
    EXPECT_EQ(r.prefs.services, user);
    EXPECT_FALSE(r.core.applied());
}

TEST(HelperCoreSavedFile, undecodableFileIsKeptAsideWithALogLine) {
    const std::vector<std::uint8_t> garbage{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    const auto line =
        "SweeplyProxyHelper: the saved proxy settings do not decode (not a property list); kept aside as saved.bad";
    {
        // At start: the switched services are put back with the engine off, the file kept aside.
        Rig r;
        r.file.data = garbage;
        r.prefs.services =
            SettingsMap{{"gnome", PS::applying("gnome", gnomeUser, "127.0.0.1", 9100)}, {"kde", kdeUser}};
        r.core.restoreLeftover();
        EXPECT_FALSE(r.core.applied());
        EXPECT_EQ(r.file.aside, garbage);
        EXPECT_EQ(r.logged, std::vector<std::string>{line});
        EXPECT_FALSE(PS::isOurs("gnome", r.prefs.services->at("gnome"), "127.0.0.1", 9100));
    }
    {
        // On enable: kept aside before the current settings are saved over it.
        Rig r;
        r.file.data = garbage;
        ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
        EXPECT_EQ(r.file.aside, garbage);
        EXPECT_EQ(r.file.saved(), user);
        EXPECT_EQ(r.logged, std::vector<std::string>{line});
    }
    {
        // A restore that fails keeps the file where it is, and nothing is logged yet.
        Rig r;
        r.file.data = garbage;
        r.prefs.outcomes = {PrefsWrite::notCommitted};
        EXPECT_FALSE(r.core.restore());
        EXPECT_EQ(r.file.data, garbage);
        EXPECT_TRUE(r.logged.empty());
    }
}

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Settings left switched to the engine at 9100 by a helper that died.
SettingsMap leftSwitched() {
    SettingsMap m;
    for (const auto& [id, d] : user) m.emplace(id, PS::applying(id, d, "127.0.0.1", 9100));
    return m;
}

} // namespace

TEST(HelperCoreSavedFile, unusableSavedFilesNeverLeaveTheEngineInPlace) {
    const std::string deepXml = "<plist><array>" + [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i) s += "<array>";
        return s;
    }();
    // Values a store would not take, each beside values that are fine and must come back.
    PlistDict gnomeCrafted(gnomeUser.begin(), gnomeUser.end());
    gnomeCrafted["https.port"] = 70000;
    gnomeCrafted["ignore-hosts"] = PlistArray{"corp.example", 7};
    const ProxiesDict kdeCrafted{{"ProxyType", "2"},
                                 {"Proxy Config Script", "http://wpad.example/x.pac"},
                                 {"NoProxyFor", "a.example\n[Evil]\nExec=boom"},
                                 {"httpProxy", "http://corp.example 99999"}};
    const auto crafted = *PS::encode(SettingsMap{{"gnome", gnomeCrafted}, {"kde", kdeCrafted}});
    ProxiesDict gnomeKept = gnomeUser;
    const ProxiesDict kdeKept{{"ProxyType", "2"}, {"Proxy Config Script", "http://wpad.example/x.pac"}};
    // Saved values that point at the engine themselves.
    const auto pointing = *PS::encode(leftSwitched());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> refused;
        std::optional<SettingsMap> restored; // absent: only "nothing points at the engine"
        std::string log;
    };
    const Case cases[] = {
        {"nested 100,000 levels", bytesOf(deepXml), std::nullopt, std::nullopt,
         "the saved proxy settings do not decode (nested deeper than 512 levels); kept aside as saved.bad"},
        {"values no store takes", crafted, std::nullopt, SettingsMap{{"gnome", gnomeKept}, {"kde", kdeKept}},
         "the saved proxy settings hold values the desktop does not accept (gnome: https.port, gnome: "
         "ignore-hosts, kde: NoProxyFor, kde: httpProxy); kept aside as saved.bad"},
        {"a pipe in its place", {}, "are not a regular file", std::nullopt,
         "the saved proxy settings are not a regular file; kept aside as saved.bad"},
        {"saved values pointing at the engine", pointing, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // At start: whatever the file holds, the desktop ends up off the engine's port.
            Rig r;
            r.file.data = c.bytes;
            r.file.refused = c.refused;
            r.prefs.services = leftSwitched();
            r.core.restoreLeftover();
            EXPECT_FALSE(r.core.applied());
            for (const auto& [id, d] : *r.prefs.services) {
                EXPECT_FALSE(PS::isOurs(id, d, "127.0.0.1", 9100)) << id;
                for (const auto& [key, value] : d)
                    if (const auto* text = value.string()) EXPECT_EQ(text->find('\n'), std::string::npos) << key;
            }
            if (c.restored) EXPECT_EQ(r.prefs.services, c.restored);
            EXPECT_EQ(r.logged, c.log.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{"SweeplyProxyHelper: " + c.log});
            EXPECT_EQ(r.file.aside.has_value(), !c.log.empty());
        }
        {
            // On enable: what is saved for the next restore is only what the stores accept.
            Rig r;
            r.file.data = c.bytes;
            r.file.refused = c.refused;
            ASSERT_EQ(r.core.enable("127.0.0.1", 9095), std::nullopt);
            const auto saved = r.file.saved();
            ASSERT_TRUE(saved);
            EXPECT_EQ(PS::usable(*saved), *saved);
        }
    }
}

TEST(ProxySettingsUsable, keepsWhatEachStoreAcceptsAndNamesTheRest) {
    struct Case {
        const char* store;
        const char* key;
        PlistValue value;
        bool kept;
    };
    const Case cases[] = {
        {"gnome", "mode", "manual", true},
        {"gnome", "mode", "sideways", false},
        {"gnome", "http.port", 0, true},
        {"gnome", "http.port", 65535, true},
        {"gnome", "http.port", 65536, false},
        {"gnome", "https.port", -1, false},
        {"gnome", "http.port", "8080", false},
        {"gnome", "ignore-hosts", PlistArray{"localhost", "*.corp"}, true},
        {"gnome", "ignore-hosts", "localhost", false},
        {"gnome", "http.host", std::string("a\0b", 3), false},
        {"gnome", "http.host", "\xFF", false},
        {"gnome", "color", "blue", false},
        {"kde", "ProxyType", "4", true},
        {"kde", "ProxyType", "7", false},
        {"kde", "ProxyType", 1, false},
        {"kde", "httpProxy", "http://corp.example:8080", true},
        {"kde", "httpProxy", "http://corp.example 70000", false},
        {"kde", "httpsProxy", "", true},
        {"kde", "NoProxyFor", "a,b\r", false},
        {"kde", "ReversedException", "false", true},
        {"kde", "Exec", "boom", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rejected;
        const auto out = PS::usable(SettingsMap{{c.store, ProxiesDict{{c.key, c.value}}}}, &rejected);
        EXPECT_EQ(out.at(c.store).count(c.key), c.kept ? 1u : 0u) << c.store << " " << c.key;
        EXPECT_EQ(rejected, c.kept ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.store) + ": " + c.key})
            << c.store << " " << c.key;
    }
    std::vector<std::string> rejected;
    EXPECT_EQ(PS::usable(SettingsMap{{"Wi-Fi", ProxiesDict{}}}, &rejected), SettingsMap{});
    EXPECT_EQ(rejected, std::vector<std::string>{"Wi-Fi"});
}
