#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Base/Json.hpp"

using namespace sweeply;

TEST(JsonEncoding, compactSortedAndSlashEscaped) {
    Json j = Json::object();
    j["zeta"] = 1;
    j["alpha"] = "a/b";
    j["mid"] = Json::array({1, "x"});
    EXPECT_EQ(encodeJson(j), R"({"alpha":"a\/b","mid":[1,"x"],"zeta":1})");
}

TEST(JsonEncoding, nonFiniteNumbersAreErrorsNotNull) {
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(jsonio::enc(bad), JsonEncodeError);
        Json nested = Json::object();
        nested["list"] = Json::array({1.0, bad});
        EXPECT_THROW(encodeJson(nested), JsonEncodeError);
    }
}

TEST(JsonEncoding, invalidUtf8IsReplacedNeverThrown) {
    const std::string bad = std::string("ok\xC3") + "\x28" + "\xFF" + "\xED\xA0\x80" + "end";
    const auto fixed = validUtf8(bad);
    EXPECT_EQ(fixed, "ok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"
                     "end");
    EXPECT_EQ(validUtf8("h\xC3\xA9llo \xF0\x9F\x98\x80"), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    Json j = Json::object();
    j["t"] = bad; // slipped past validUtf8: the writer still must not throw
    EXPECT_NO_THROW(encodeJson(j));
}

TEST(JsonDates, wholeSecondsUtcWithZ) {
    const Date d = dateFromSeconds(1740816900.75); // 2025-03-01T08:15:00.75Z
    EXPECT_EQ(isoString(d), "2025-03-01T08:15:00Z");
    EXPECT_EQ(isoString(dateFromSeconds(-0.5)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(parseIso("2025-03-01T08:15:00Z"), dateFromSeconds(1740816900));
    EXPECT_EQ(parseIso("2025-03-01T09:15:00+01:00"), dateFromSeconds(1740816900));
    for (const char* bad : {"2025-03-01T08:15:00.5Z", "1740816900", "2025-03-01 08:15:00Z",
                            "2025-02-30T00:00:00Z", "2025-03-01T08:15:00", "", "2025-03-01T24:00:00Z"})
        EXPECT_FALSE(parseIso(bad)) << bad;
    EXPECT_THROW(jsonio::dec<Date>(Json(1740816900)), JsonDecodeError);
    EXPECT_EQ(isoString(distantFuture()), "4001-01-01T00:00:00Z");
    EXPECT_EQ(parseIso("4001-01-01T00:00:00Z"), distantFuture());
    EXPECT_EQ(isoString(distantPast()), "0001-01-01T00:00:00Z");
    // Every date that reads must write back in the same form.
    EXPECT_FALSE(parseIso("9999-12-31T23:30:00-01:00"));
    EXPECT_FALSE(parseIso("0001-01-01T00:30:00+01:00"));
    EXPECT_EQ(isoString(parseIso("9999-12-31T23:30:00+01:00").value()), "9999-12-31T22:30:00Z");
}

TEST(JsonReading, requiredOptionalAndTypes) {
    const Json j =
        Json::parse(R"({"n":3,"f":3.0,"half":3.5,"big":5000000000,"neg":-1,"b":true,"s":"x","nul":null})");
    EXPECT_EQ(jsonio::req<std::int32_t>(j, "n"), 3);
    EXPECT_EQ(jsonio::req<std::int32_t>(j, "f"), 3);
    EXPECT_THROW(jsonio::req<std::int32_t>(j, "half"), JsonDecodeError);
    EXPECT_THROW(jsonio::req<std::int32_t>(j, "big"), JsonDecodeError);
    EXPECT_EQ(jsonio::req<std::int64_t>(j, "big"), 5000000000);
    EXPECT_THROW(jsonio::req<std::uint32_t>(j, "neg"), JsonDecodeError);
    EXPECT_THROW(jsonio::req<std::int32_t>(j, "b"), JsonDecodeError);
    EXPECT_THROW(jsonio::req<bool>(j, "n"), JsonDecodeError);
    EXPECT_THROW(jsonio::req<std::string>(j, "n"), JsonDecodeError);
    EXPECT_THROW(jsonio::req<std::string>(j, "missing"), JsonDecodeError);
    EXPECT_THROW(jsonio::req<std::string>(j, "nul"), JsonDecodeError);
    EXPECT_EQ(jsonio::opt<std::string>(j, "missing"), std::nullopt);
    EXPECT_EQ(jsonio::opt<std::string>(j, "nul"), std::nullopt);
    EXPECT_THROW(jsonio::opt<std::string>(j, "n"), JsonDecodeError); // present but mistyped still fails
    EXPECT_DOUBLE_EQ(jsonio::req<double>(j, "n"), 3.0);
}

TEST(JsonReading, flatMapsRoundTripAndOddLengthFails) {
    const std::map<std::uint32_t, std::string> m{{7, "a"}, {4294967295u, "b"}};
    const Json flat = jsonio::encFlat(m);
    EXPECT_EQ(flat, Json::parse(R"([7,"a",4294967295,"b"])"));
    EXPECT_EQ((jsonio::decFlat<std::uint32_t, std::string>(flat)), m);
    EXPECT_THROW((jsonio::decFlat<std::uint32_t, std::string>(Json::parse(R"([7,"a",8])"))), JsonDecodeError);
    EXPECT_THROW((jsonio::decFlat<std::uint32_t, std::string>(Json::parse(R"({"7":"a"})"))), JsonDecodeError);
    EXPECT_THROW((jsonio::decFlat<std::uint32_t, std::string>(Json::parse(R"([-1,"a"])"))), JsonDecodeError);
}

TEST(JsonReading, decodeJsonIsAbsentOnAnyFailure) {
    EXPECT_EQ(decodeJson<std::string>(R"("x")"), "x");
    EXPECT_EQ(decodeJson<std::string>("not json"), std::nullopt);
    EXPECT_EQ(decodeJson<std::string>("3"), std::nullopt);
    EXPECT_EQ(decodeJson<std::string>(""), std::nullopt);
    EXPECT_EQ(decodeJson<std::string>("\"\xFF\""), std::nullopt);
}
