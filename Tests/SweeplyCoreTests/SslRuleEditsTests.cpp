// The decryption lists' edits: what a typed entry is stored as, and that every change is one save of
// the whole settings followed by one hand-over of both lists.
#include <gtest/gtest.h>

#include "Capture/SslRuleEdits.hpp"

using namespace sweeply;
using Typed = SslRuleEdits::Typed;

namespace {

// Settings held in memory; every save and every hand-over recorded in order.
struct Recorder {
    Config config;
    std::vector<std::string> calls;
    std::vector<ProxyRules> sent;

    Recorder() {
        config.sslProxyHosts = {"api.example.com"};
        config.sslNeverHosts = {"*.apple.com", "pinned.test"};
    }
    SslRulesTarget target() {
        return {.config = [this] { return config; },
                .update =
                    [this](Config c) {
                        calls.push_back("update");
                        config = std::move(c);
                        return true;
                    },
                .setRules =
                    [this](const ProxyRules& r) {
                        calls.push_back("setRules");
                        sent.push_back(r);
                    }};
    }
    // One change made: one save, then the saved lists sent.
    void expectOneChange(const std::string& what) {
        EXPECT_EQ(calls, (std::vector<std::string>{"update", "setRules"})) << what;
        ASSERT_EQ(sent.size(), 1u) << what;
        EXPECT_EQ(sent[0], (ProxyRules{config.sslProxyHosts, config.sslNeverHosts})) << what;
        calls.clear();
        sent.clear();
    }
};

const std::string spaces = "A host name can't contain spaces.";
const std::string noHost = "Type a host name, such as api.example.com.";

} // namespace

TEST(SslRuleTyping, storesTheHostATypedEntryStandsFor) {
    struct Case {
        std::string typed;
        Typed expected;
    };
    const Case cases[] = {
        {"  Api.Example.COM\t", {"api.example.com", std::nullopt}},
        {"\xC2\xA0host.test\xE2\x80\x83", {"host.test", std::nullopt}}, // no-break and em spaces
        {"*.Example.com", {"*.example.com", std::nullopt}},              // the wildcard survives
        {"https://Shop.example.com/cart?id=1", {"shop.example.com", std::nullopt}},
        {"example.com:8443", {"example.com", std::nullopt}},
        {"*.example.com:443", {"*.example.com", std::nullopt}},
        {"192.168.1.5:8080", {"192.168.1.5", std::nullopt}},
        {"exa mple.com", {std::nullopt, spaces}},
        {"*.", {std::nullopt, noHost}},
        {" \t ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SslRuleEdits::normalise(c.typed), c.expected) << c.typed;
}

TEST(SslRuleEdits, eachChangeSavesThenSendsBothLists) {
    Recorder r;
    EXPECT_EQ(SslRuleEdits::add(r.target(), " Shop.Example.com "), std::nullopt);
    EXPECT_EQ(r.config.sslProxyHosts, (std::vector<std::string>{"api.example.com", "shop.example.com"}));
    r.expectOneChange("add");

    // Already listed: nothing doubled, but saved and sent again.
    EXPECT_EQ(SslRuleEdits::add(r.target(), "shop.example.com"), std::nullopt);
    EXPECT_EQ(r.config.sslProxyHosts.size(), 2u);
    r.expectOneChange("add again");

    // On the never list too: added all the same, the never list untouched.
    EXPECT_EQ(SslRuleEdits::add(r.target(), "pinned.test"), std::nullopt);
    EXPECT_EQ(r.config.sslNeverHosts, (std::vector<std::string>{"*.apple.com", "pinned.test"}));
    r.expectOneChange("add a never host");

    r.config.sslNeverHosts.push_back("*.apple.com"); // a doubled entry, as an edited file may hold
    EXPECT_TRUE(SslRuleEdits::remove(r.target(), SslList::never, "*.apple.com"));
    EXPECT_EQ(r.config.sslNeverHosts, std::vector<std::string>{"pinned.test"});
    r.expectOneChange("remove both copies");

    SslRuleEdits::restoreDefaults(r.target());
    EXPECT_EQ(r.config.sslNeverHosts, std::vector<std::string>{}); // the default list is empty
    EXPECT_EQ(r.config.sslProxyHosts, (std::vector<std::string>{"api.example.com", "shop.example.com", "pinned.test"}));
    r.expectOneChange("restore");
}

TEST(SslRuleEdits, refusedBlankAndStaleEditsChangeNothing) {
    Recorder r;
    const Config before = r.config;
    EXPECT_EQ(SslRuleEdits::add(r.target(), "exa mple.com"), spaces);
    EXPECT_EQ(SslRuleEdits::add(r.target(), "   "), std::nullopt);
    // A row drawn before another change removed its entry, on either list, or a value of the other list.
    EXPECT_FALSE(SslRuleEdits::remove(r.target(), SslList::decrypt, "gone.example.com"));
    EXPECT_FALSE(SslRuleEdits::remove(r.target(), SslList::decrypt, "pinned.test"));
    EXPECT_FALSE(SslRuleEdits::remove(r.target(), SslList::never, "api.example.com"));
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.config, before);
}

TEST(SslRuleEdits, enablingAHostSeenInTraffic) {
    struct Case {
        std::string host;
        SslRuleEdits::Enabled outcome;
        bool changed;
    };
    const Case cases[] = {
        {"api.example.com", SslRuleEdits::Enabled::alreadyListed, false},
        {"icloud.apple.com", SslRuleEdits::Enabled::neverList, true}, // covered by "*.apple.com"
        {"pinned.test", SslRuleEdits::Enabled::neverList, true},
        {"cdn.example.net", SslRuleEdits::Enabled::enabled, true},
    };
    for (const auto& c : cases) {
        Recorder r;
        const auto before = r.config.sslProxyHosts;
        EXPECT_EQ(SslRuleEdits::enable(r.target(), c.host), c.outcome) << c.host;
        if (!c.changed) {
            EXPECT_TRUE(r.calls.empty()) << c.host;
            continue;
        }
        EXPECT_EQ(r.config.sslProxyHosts.back(), c.host);
        EXPECT_EQ(r.config.sslProxyHosts.size(), before.size() + 1);
        r.expectOneChange(c.host);
    }
}

TEST(SslRuleEdits, neverDecryptAppendsOnce) {
    Recorder r;
    EXPECT_FALSE(SslRuleEdits::neverDecrypt(r.target(), "pinned.test"));
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(SslRuleEdits::neverDecrypt(r.target(), "bank.test"));
    EXPECT_EQ(r.config.sslNeverHosts, (std::vector<std::string>{"*.apple.com", "pinned.test", "bank.test"}));
    r.expectOneChange("never");
}

TEST(SslRuleEdits, countText) {
    const std::pair<std::size_t, const char*> cases[] = {{0, "Off"}, {1, "1 host"}, {2, "2 hosts"}, {12, "12 hosts"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(SslRuleEdits::countText(n), text);
}
