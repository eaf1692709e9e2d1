#include <gtest/gtest.h>

#include "Model/Allowlist.hpp"

using namespace sweeply;

TEST(AllowlistAdd, exactMembershipInOrderOfAddition) {
    Allowlist a;
    a.add(KeepKind::site, "example.com");
    a.add(KeepKind::site, "example.com");
    a.add(KeepKind::site, "Example.com");
    a.add(KeepKind::app, "");
    a.add(KeepKind::process, "node");
    a.add(KeepKind::path, "/tmp/keep");
    a.add(KeepKind::app, "com.ex.A");
    EXPECT_EQ(a.sites, (std::vector<std::string>{"example.com", "Example.com"}));
    EXPECT_EQ(a.apps, (std::vector<std::string>{"", "com.ex.A"}));
    EXPECT_EQ(a.processes, std::vector<std::string>{"node"});
    EXPECT_EQ(a.paths, std::vector<std::string>{"/tmp/keep"});
}

TEST(AllowlistHas, appsAndProcessesByExactText) {
    const Allowlist a{.apps = {"com.ex.Mail", "Notes"}, .processes = {"node", "/opt/bin/tool", ""}};
    struct AppCase {
        RunningApp app;
        bool has;
    };
    const AppCase apps[] = {
        {{.bundleID = "com.ex.Mail", .name = "Mail"}, true},
        {{.bundleID = "com.ex.Other", .name = "Notes"}, true},
        {{.name = "Notes"}, true},
        {{.name = "notes"}, false},
        {{.bundleID = "com.ex.mail", .name = "Mail"}, false},
    };
    for (const auto& c : apps) EXPECT_EQ(a.has(c.app), c.has) << c.app.name;

    struct ProcCase {
        Proc proc;
        bool has;
    };
    const ProcCase procs[] = {
        {{.name = "node", .path = "/usr/local/bin/node"}, true},
        {{.name = "tool", .path = "/opt/bin/tool"}, true},
        {{.name = "Node", .path = "/usr/local/bin/Node"}, false},
        {{.name = "x", .path = ""}, false}, // an entry "" never matches by an empty path
        {{.name = "", .path = "/y"}, true}, // but it does match an empty name
    };
    for (const auto& c : procs) EXPECT_EQ(a.has(c.proc), c.has) << c.proc.name << " " << c.proc.path;
    EXPECT_FALSE(Allowlist{}.has(Proc{.name = "node", .path = "/n"}));
}

TEST(AllowlistHas, tabsBySiteAndSubdomain) {
    const Allowlist a{.sites = {"example.com", "Docs.Example.org", "bücher.de"}};
    struct Case {
        const char* url;
        bool has;
    };
    const Case cases[] = {
        {"https://example.com/x", true},
        {"https://www.example.com", true},
        {"HTTPS://A.B.EXAMPLE.COM:8443/p?q", true},
        {"https://badexample.com", false},
        {"https://example.com.evil.net", false},
        {"https://docs.example.org", true},
        {"https://example.org", false},
        {"https://www.bücher.de/", true},
        {"about:blank", false},
        {"file:///Users/me/a.html", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(a.has(BrowserTab{.url = c.url}), c.has) << c.url;

    const Allowlist emptyEntry{.sites = {""}};
    EXPECT_FALSE(emptyEntry.has(BrowserTab{.url = "https://example.com"}));
    EXPECT_TRUE(emptyEntry.has(BrowserTab{.url = "https://example.com./"})); // only a host ending with a dot
}

TEST(AllowlistSiteHost, typedTextToHost) {
    struct Case {
        const char* input;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"Example.COM", "example.com"},
        {"https://Sub.Example.com/path?q=1#f", "sub.example.com"},
        {"*.example.com", "example.com"},
        {".example.com", "example.com"},
        {" \t example.com\t ", "example.com"},
        {"localhost:8080", "localhost"},
        {"user:pw@host.example.com/x", "host.example.com"},
        {"..example.com", ".example.com"},
        {".*.example.com", "*.example.com"}, // one prefix only
        {"foo://", "foo://"},                // holds "://" without a host: the text itself
        {"", std::nullopt},
        {"  \t", std::nullopt},
        {"*.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Allowlist::siteHost(c.input), c.host) << c.input;
}

TEST(AllowlistSiteProblem, onlySiteNamesPass) {
    for (const char* good : {"example.com", "localhost", "a-b_c.example.org", "192.168.1.20", "example.com.",
                             "xn--bcher-kva.example", "bücher.example"})
        EXPECT_EQ(Allowlist::siteProblem(good), std::nullopt) << good;
    for (const std::string& bad : {std::string("*"), std::string("*.example.com"), std::string(64, 'a'),
                                  std::string(".example.com"), std::string("foo://"), std::string("a b"),
                                  std::string("a..b"), std::string(254, 'a')})
        EXPECT_NE(Allowlist::siteProblem(bad), std::nullopt) << bad;
}
