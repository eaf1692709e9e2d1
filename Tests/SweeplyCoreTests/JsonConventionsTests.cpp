#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>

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

// A peer's number becomes an integer only when the type holds it; converting one beyond a type's range
// is undefined behaviour, which the sanitizers catch, so the edges of each range are the cases.
TEST(JsonReading, integersAreRangeCheckedBeforeConversion) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> i64;
        std::optional<std::int32_t> i32;
        std::optional<std::uint32_t> u32;
    };
    const Case cases[] = {
        {"7", 7, 7, 7},
        {"7.0", 7, 7, 7},
        {"7.5", std::nullopt, std::nullopt, std::nullopt},
        {"7.67e70", std::nullopt, std::nullopt, std::nullopt},
        {"-1e300", std::nullopt, std::nullopt, std::nullopt},
        {"-1", -1, -1, std::nullopt},
        {"2147483648", 2147483648, std::nullopt, 2147483648u},
        {"-2147483649", -2147483649, std::nullopt, std::nullopt},
        {"4294967296", 4294967296, std::nullopt, std::nullopt},
        {"4294967295.0", 4294967295, std::nullopt, 4294967295u},
        {"9223372036854775807", INT64_MAX, std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},   // past int64 as an unsigned
        {"9223372036854775808.0", std::nullopt, std::nullopt, std::nullopt}, // 2^63 as a real number
        {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, std::nullopt, std::nullopt},
        {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto j = Json::parse(c.text);
        EXPECT_EQ(jsonio::integerOf<std::int64_t>(j), c.i64);
        EXPECT_EQ(jsonio::integerOf<std::int32_t>(j), c.i32);
        EXPECT_EQ(jsonio::integerOf<std::uint32_t>(j), c.u32);
        const Json o{{"k", j}};
        EXPECT_EQ(jsonio::integerAt<std::int64_t>(o, "k"), c.i64);
    }
    EXPECT_EQ(jsonio::integerAt<std::int64_t>(Json::object(), "k"), std::nullopt);
    EXPECT_EQ(jsonio::integerAt<std::int64_t>(Json::array({1}), "k"), std::nullopt);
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

namespace {

// The writer as it was first built: nlohmann's dump, then a second pass turning every "/" into "\/".
std::string twoPassEncode(const Json& j) {
    const std::string raw = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    for (char c : raw) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

std::string randomText(std::mt19937& rng) {
    // Slashes, escapes, control characters, multibyte and broken UTF-8 are where writers differ.
    static const std::vector<std::string> pieces = {
        "/", "//", "\\", "\"", "\n", "\t", std::string(1, '\0'), "\x01", "\x1f", "\x7f", "a", "path",
        "h\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82\xAC", "\xC3", "\xFF", "\xED\xA0\x80", " ", "<\\/>"};
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    return s;
}

Json randomJson(std::mt19937& rng, int depth) {
    switch (std::uniform_int_distribution<int>(0, depth > 3 ? 5 : 7)(rng)) {
    case 0: return nullptr;
    case 1: return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 2: return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng);
    case 3: return std::uniform_int_distribution<std::uint64_t>(0, UINT64_MAX)(rng);
    case 4: return std::uniform_real_distribution<double>(-1e12, 1e12)(rng) / 7.0;
    case 5: return randomText(rng);
    case 6: {
        Json a = Json::array();
        for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) a.push_back(randomJson(rng, depth + 1));
        return a;
    }
    default: {
        Json o = Json::object();
        for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) o[randomText(rng)] = randomJson(rng, depth + 1);
        return o;
    }
    }
}

} // namespace

TEST(JsonEncoding, onePassWriterMatchesTheTwoPassBytes) {
    const std::vector<std::string> fixtures = {
        R"({"url":"https://example.com/a/b?c=d/e","path":"/usr/local/bin/x"})",
        R"(["/", "\/", "\\/", "a\\b", "\u0000\u001f\u007f", "é€😀"])",
        R"({"/k/":{"n":[1,-2,3.25,1e300,-0.0,18446744073709551615,-9223372036854775808]},"e":{},"a":[]})",
        R"({"t":"tab\ttitle \"quoted\" line\nend","b":true,"z":null})",
    };
    for (const auto& text : fixtures) {
        const auto j = parseJson(text);
        ASSERT_TRUE(j) << text;
        EXPECT_EQ(encodeJson(*j), twoPassEncode(*j)) << text;
    }
    Json broken = Json::object();
    broken["a/\xFF"] = std::string("x\xC3/\xED\xA0\x80y");
    EXPECT_EQ(encodeJson(broken), twoPassEncode(broken));

    std::mt19937 rng(35);
    for (int i = 0; i < 2000; ++i) {
        const Json j = randomJson(rng, 0);
        ASSERT_EQ(encodeJson(j), twoPassEncode(j)) << "case " << i;
    }
}

TEST(JsonDates, handWrittenFormMatchesPrintfAcrossTheRange) {
    const auto printfForm = [](Date d) {
        using namespace std::chrono;
        const auto secs = floor<seconds>(d);
        const auto day = floor<days>(secs);
        const year_month_day ymd{day};
        const hh_mm_ss hms{secs - day};
        char buf[48];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                      unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                      int(hms.seconds().count()));
        return std::string(buf);
    };
    const double first = -62135596800.0; // 0001-01-01
    const double last = 253402300799.0;  // 9999-12-31T23:59:59
    for (double s : {first, last, 0.0, -1.0, 951782400.0 /* 2000-02-29 */, 4102444799.0, 32503680000.0})
        EXPECT_EQ(isoString(dateFromSeconds(s)), printfForm(dateFromSeconds(s))) << s;
    std::mt19937_64 rng(35);
    std::uniform_real_distribution<double> any(first, last);
    for (int i = 0; i < 5000; ++i) {
        const Date d = dateFromSeconds(any(rng));
        ASSERT_EQ(isoString(d), printfForm(d));
    }
}

TEST(JsonReading, nestingIsBoundedWithAReason) {
    auto nested = [](std::size_t levels, std::string_view inner = "") {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"at the limit", nested(maxJsonNesting), true},
        {"one past the limit", nested(maxJsonNesting + 1), false},
        {"a million levels", nested(1'000'000), false},
        {"objects count too", std::string(600, '{'), false},
        {"brackets inside text do not count", "[\"" + std::string(2000, '[') + "\\\"{{\"]", true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto j = parseJson(c.text, &error);
        EXPECT_EQ(j.has_value(), c.reads) << c.name;
        if (!c.reads) EXPECT_EQ(error, "nested deeper than 512 levels") << c.name;
    }
    // A record decoder refuses the deep document instead of recursing through it.
    EXPECT_EQ(decodeJson<std::vector<std::vector<int>>>(nested(100'000)), std::nullopt);
    // Any other failure says where the text stopped being JSON.
    std::string error;
    EXPECT_FALSE(parseJson("[1,", &error));
    EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}
