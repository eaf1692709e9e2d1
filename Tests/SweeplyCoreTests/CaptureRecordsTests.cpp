#include <gtest/gtest.h>

#include <sstream>

#include "Capture/CAFiles.hpp"
#include "Capture/RequestRows.hpp"

using namespace sweeply;

TEST(CAFiles, strictBase64TakesOnlyItsAlphabetWithPadding) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"aGVsbG8=", "hello"},
        {"aGk=", "hi"},
        {"aGVsbG8h", "hello!"},
        {"aGVsbG8", std::nullopt},    // not a multiple of four
        {"aGVs\nbG8=", std::nullopt}, // a line break inside
        {"aGVsbG8=\r", std::nullopt}, // a carriage return
        {"aG=sbG8=", std::nullopt},   // padding inside
        {"====", std::nullopt},
        {"aGVsbG8*", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = CAFiles::base64Strict(c.text);
        if (!c.bytes)
            EXPECT_EQ(got, std::nullopt) << c.text;
        else
            EXPECT_EQ(got, toBytes(*c.bytes)) << c.text;
    }
}

TEST(CAFiles, aPemBodyJoinsItsLinesAndRefusesCarriageReturns) {
    EXPECT_EQ(CAFiles::pemBody("-----BEGIN X-----\naGVs\nbG8h\n\n-----END X-----\n"), toBytes("hello!"));
    EXPECT_EQ(CAFiles::pemBody("-----BEGIN X-----\r\naGVs\r\nbG8h\r\n-----END X-----\r\n"), std::nullopt);
}

TEST(CAFiles, theBundleEndsTheCertificateWithOneLineFeed) {
    EXPECT_EQ(CAFiles::bundle("CERT", "ROOTS"), "CERT\nROOTS");
    EXPECT_EQ(CAFiles::bundle("CERT\n", "ROOTS"), "CERT\nROOTS");
    EXPECT_EQ(CAFiles::bundle("CERT\n", ""), "CERT\n");
}

TEST(CAFiles, thePairNeedsBothTextsAndNeverPrintsItsKey) {
    const CAPair pair{"-----BEGIN CERTIFICATE-----\nQ0VSVA==\n", "-----BEGIN PRIVATE KEY-----\nsecret\n"};
    EXPECT_EQ(CAFiles::decodePair(CAFiles::encodePair(pair)), pair);
    EXPECT_EQ(CAFiles::decodePair(R"({"cert":"C","key":"K","extra":1})"), (CAPair{"C", "K"}));
    for (const char* bad : {R"({"cert":"C"})", R"({"cert":"C","key":2})", "[]", "not json", ""})
        EXPECT_EQ(CAFiles::decodePair(bad), std::nullopt) << bad;
    std::ostringstream printed;
    printed << pair;
    EXPECT_EQ(printed.str().find("secret"), std::string::npos);
}

TEST(RequestRows, clientsAreNamedByTheAddressBeforeTheLastColon) {
    struct Case {
        const char* client;
        const char* name;
    };
    const Case cases[] = {
        {"192.168.1.9:5000", "Device 192.168.1.9"},
        {"127.0.0.1:5000", "Unknown"},
        {"::1:5000", "Unknown"},
        {"fe80::1:443", "Device fe80::1"},
        {"", "Unknown"},
        {"nocolon", "Unknown"},
        {":80", "Unknown"},
    };
    for (const auto& c : cases) {
        Flow f;
        f.client = c.client;
        EXPECT_EQ(AppNames::client(f), c.name) << c.client;
    }
}

TEST(RequestRows, theHaystackHoldsUrlMethodStatusAppAndHeadersLowerCased) {
    Flow f;
    f.url = "https://Ä.test/Path";
    f.method = "GET";
    f.request = ProxyRequest{.headers = {{"Accept", "Text/HTML"}}, .body = toBytes("BODY")};
    EXPECT_EQ(RequestRow::haystack(f, "Firefox"), "https://ä.test/path\nget\n\nfirefox\naccept: text/html");
    f.response = ProxyResponse{.status = 404, .headers = {{"Server", "X"}}};
    EXPECT_EQ(RequestRow::haystack(f, "Firefox"),
              "https://ä.test/path\nget\n404\nfirefox\naccept: text/html\nserver: x");
}

TEST(RequestRows, pinsRoundTripThroughTheirStoredText) {
    for (const auto& pick : {SidebarPick::app("Safari"), SidebarPick::host("a.test"), SidebarPick::app(""),
                             SidebarPick::host("")})
        EXPECT_EQ(SidebarPick::fromPinText(*pick.pinText()), pick);
    EXPECT_EQ(SidebarPick::all().pinText(), std::nullopt);
    EXPECT_EQ(SidebarPick::pinned().pinText(), std::nullopt);
    EXPECT_EQ(SidebarPick::fromPinText("apps:x"), std::nullopt);
}
