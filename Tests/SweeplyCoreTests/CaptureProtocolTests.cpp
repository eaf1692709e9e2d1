#include <gtest/gtest.h>

#include <random>

#include "Base/Json.hpp"
#include "Capture/ProxyProtocol.hpp"

using namespace sweeply;

namespace {

const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB/x+y\n-----END CERTIFICATE-----\n";
const std::string keyPem = "-----BEGIN PRIVATE KEY-----\nSECRETKEYBYTES\n-----END PRIVATE KEY-----\n";

ProxyEvent request(ProxyRequest r) {
    return ProxyEvent{std::move(r)};
}

} // namespace

TEST(EngineCommandLine, writesEachCommandByteForByte) {
    struct Case {
        EngineCommand command;
        std::string line;
    };
    const Case cases[] = {
        {{EngineCommand::Stop{}}, "{\"cmd\":\"stop\"}\n"},
        {{EngineCommand::Start{.port = 9091}},
         R"({"ca_cert_pem":null,"ca_key_pem":null,"cmd":"start","lan":null,"port":9091,"rules":{"hosts":[],"never":[]}})"
         "\n"},
        {{EngineCommand::Start{.port = 9092,
                               .caCertPEM = "-----BEGIN/A\nB",
                               .caKeyPEM = "K/1\n",
                               .rules = {{"*.b.com", "a.com"}, {"bank.com"}},
                               .lan = "192.168.1.20"}},
         R"({"ca_cert_pem":"-----BEGIN\/A\nB","ca_key_pem":"K\/1\n","cmd":"start","lan":"192.168.1.20",)"
         R"("port":9092,"rules":{"hosts":["*.b.com","a.com"],"never":["bank.com"]}})"
         "\n"},
        // The rules command carries its lists at the top level, as stored (untrimmed, in order).
        {{EngineCommand::Rules{{{" A.com ", "a.com"}, {}}}},
         R"({"cmd":"rules","hosts":[" A.com ","a.com"],"never":[]})"
         "\n"},
        {{EngineCommand::Lan{}},
         R"({"addr":null,"cmd":"lan"})"
         "\n"},
        {{EngineCommand::Lan{"10.0.0.2"}},
         R"({"addr":"10.0.0.2","cmd":"lan"})"
         "\n"},
        {{EngineCommand::Devices{}},
         R"({"allowed":[],"cmd":"devices"})"
         "\n"},
        // Non-ASCII stays UTF-8; quotes, backslashes and control characters are escaped.
        {{EngineCommand::Devices{{"fe80::1", "caf\xC3\xA9", "q\"\\\t\x01"}}},
         R"({"allowed":["fe80::1","caf)"
         "\xC3\xA9"
         R"(","q\"\\\t\u0001"],"cmd":"devices"})"
         "\n"},
    };
    for (const auto& c : cases) {
        const auto line = c.command.line();
        EXPECT_EQ(line, c.line) << c.command;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.command;
    }
}

TEST(EngineCommandLine, invalidUtf8IsReplacedNotThrown) {
    const auto line = EngineCommand{EngineCommand::Lan{"a\xFF"}}.line();
    EXPECT_EQ(line, "{\"addr\":\"a\xEF\xBF\xBD\",\"cmd\":\"lan\"}\n");
}

TEST(ProxyEventLine, decodesEachTypeWithItsDefaults) {
    using E = ProxyEvent;
    const Date epoch{};
    struct Case {
        std::string line;
        std::optional<ProxyEvent> event;
    };
    const Case cases[] = {
        {R"({"type":"ca","cert_pem":"C","key_pem":"K"})", E{E::Ca{"C", "K"}}},
        {R"({"type":"ca","cert_pem":"C"})", std::nullopt},
        {R"({"type":"ready","port":9091})", E{E::Ready{9091, std::nullopt}}},
        {R"({"type":"ready","port":9091,"lan":""})", E{E::Ready{9091, ""}}},
        {R"({"type":"ready","lan":"10.0.0.2"})", std::nullopt},
        {R"({"type":"request","id":7})", request({.id = 7, .at = epoch})},
        {R"({"type":"request","id":7,"pid":-3,"client":"10.0.0.9:5000","method":"POST","url":"http://h/p",)"
         R"("version":"HTTP/1.1","headers":[["a","1"],["b"],["c","2","x"],["d","4"],[]],"body_b64":"aGk=",)"
         R"("body_len":99,"truncated":true,"at":1700000000.25})",
         request({.id = 7,
                  .pid = -3,
                  .client = "10.0.0.9:5000",
                  .method = "POST",
                  .url = "http://h/p",
                  .version = "HTTP/1.1",
                  .headers = {{"a", "1"}, {"d", "4"}},
                  .body = toBytes("hi"),
                  .bodyLength = 99,
                  .truncated = true,
                  .at = dateFromSeconds(1700000000.25)})},
        {R"({"type":"response","id":7})", std::nullopt},
        {R"({"type":"response","id":7,"status":204,"body_b64":"AA==","at":-1.5})",
         E{ProxyResponse{.id = 7, .status = 204, .body = {0}, .at = dateFromSeconds(-1.5)}}},
        {R"({"type":"error","id":3})", E{E::Error{3, ""}}},
        {R"({"type":"error","id":3,"message":"reset"})", E{E::Error{3, "reset"}}},
        {R"({"type":"tunnel","id":7,"host":"h"})",
         E{ProxyTunnel{.id = 7, .host = "h", .port = 443, .at = epoch}}},
        {R"({"type":"tunnel","id":7,"host":"h","port":8443,"pid":12,"client":"c"})",
         E{ProxyTunnel{.id = 7, .pid = 12, .client = "c", .host = "h", .port = 8443}}},
        {R"({"type":"tunnel","id":7})", std::nullopt},
        // The client's program, where the engine named it.
        {R"({"type":"tunnel","id":7,"host":"h","pid":12,"process":"curl"})",
         E{ProxyTunnel{.id = 7, .pid = 12, .process = "curl", .host = "h"}}},
        {R"({"type":"request","id":7,"pid":12,"process":"code","at":0})",
         request({.id = 7, .pid = 12, .process = "code", .at = epoch})},
        {R"({"type":"error","id":3,"pid":12,"process":"wget"})", E{E::Error{.id = 3, .pid = 12, .process = "wget"}}},
        {R"({"type":"ws","id":2,"dir":"out","opcode":"text","data_b64":"eA==","len":1})",
         E{ProxyWSMessage{.id = 2, .outgoing = true, .opcode = "text", .data = toBytes("x"), .length = 1}}},
        {R"({"type":"ws","id":2,"dir":"in","data_b64":"eA==","len":1,"compressed":true})",
         E{ProxyWSMessage{.id = 2, .data = toBytes("x"), .length = 1, .compressed = true}}},
        // A tally of messages that got no event of their own; a count below 1 makes none.
        {R"({"type":"ws","id":2,"dir":"in","opcode":"omitted","len":90,"omitted":4000})",
         E{ProxyWSMessage{.id = 2, .opcode = "omitted", .length = 90, .omitted = 4000}}},
        {R"({"type":"ws","id":2,"omitted":-3})", E{ProxyWSMessage{.id = 2}}},
        // Of the length, what was counted deflated; never more than the length, never below 0.
        {R"({"type":"ws","id":2,"opcode":"omitted","len":900,"omitted":40,"compressed_len":700})",
         E{ProxyWSMessage{
             .id = 2, .opcode = "omitted", .length = 900, .omitted = 40, .compressedLength = 700}}},
        {R"({"type":"ws","id":2,"len":5,"compressed_len":9})",
         E{ProxyWSMessage{.id = 2, .length = 5, .compressedLength = 5}}},
        {R"({"type":"ws","id":2,"len":5,"compressed_len":-9})", E{ProxyWSMessage{.id = 2, .length = 5}}},
        {R"({"type":"ws","id":2,"compressed_len":"9"})", std::nullopt},
        {R"({"type":"ws","id":2,"dir":"OUT"})", E{ProxyWSMessage{.id = 2}}},
        {R"({"type":"ws","id":2,"dir":"in"})", E{ProxyWSMessage{.id = 2}}},
        {R"({"type":"device","ip":"10.0.0.3"})", E{E::Device{"10.0.0.3"}}},
        {R"({"type":"device"})", std::nullopt},
        {R"({"type":"stopped"})", E{E::Stopped{""}}},
        {R"({"type":"stopped","reason":"port in use"})", E{E::Stopped{"port in use"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProxyEvent::fromLine(c.line), c.event) << c.line;
}

TEST(ProxyEventLine, refusesInvalidLinesWholly) {
    const std::string lines[] = {
        "",
        "not json",
        R"([{"type":"stopped"}])",
        R"("stopped")",
        R"({"type":"stopped"} x)",
        R"({"reason":"x"})", // no type
        R"({"type":null})",  // null type is no type
        R"({"type":3})",
        R"({"type":"Request","id":1})", // types match exactly
        R"({"type":"bogus"})",
        R"({"type":"request","id":1,"pid":2147483648})", // pid outside 32 bits
        R"({"type":"request","id":-1})",
        R"({"type":"request","id":18446744073709551616})",
        R"({"type":"request","id":1.5})",
        R"({"type":"device","ip":"a","port":"443"})", // mistyped even where the type does not use it
        R"({"type":"stopped","truncated":1})",
        R"({"type":"stopped","at":"0"})",
        R"({"type":"stopped","headers":[["a",1]]})",
        R"({"type":"stopped","headers":["a","b"]})",
        R"({"type":"stopped","body_b64":5})",
        R"({"type":"stopped","body_len":9223372036854775808})",
        R"({"type":"stopped","Body_Len":"1"})", // converted keys are checked too
        R"({"type":"request","id":1,"pid":2,"process":2})",
    };
    for (const auto& line : lines) EXPECT_EQ(ProxyEvent::fromLine(line), std::nullopt) << line;
}

TEST(ProxyEventLine, readsSnakeCaseAndCamelCaseKeysAlike) {
    struct Case {
        std::string line;
        std::optional<ProxyEvent> event;
    };
    const Case cases[] = {
        {R"({"type":"ca","certPem":"C","keyPem":"K"})", ProxyEvent{ProxyEvent::Ca{"C", "K"}}},
        {R"({"type":"ca","CERT_PEM":"C","Key_Pem":"K"})", ProxyEvent{ProxyEvent::Ca{"C", "K"}}},
        {R"({"type":"ca","cert__pem":"C","key_pem":"K"})", ProxyEvent{ProxyEvent::Ca{"C", "K"}}},
        {R"({"type":"ca","_cert_pem":"C","key_pem":"K"})", std::nullopt}, // leading underscore stays
        {R"({"type":"ca","certPEM":"C","key_pem":"K"})", std::nullopt},
        {R"({"TYPE":"stopped"})", std::nullopt},
        {R"({"type":"stopped","unknown_key":[1,{"x":null}]})", ProxyEvent{ProxyEvent::Stopped{}}},
        {R"({"type":"stopped","reason":null,"port":null})", ProxyEvent{ProxyEvent::Stopped{}}},
        {R"({"type":"request","id":1,"bodyB64":"aGk="})", request({.id = 1, .body = toBytes("hi")})},
        {R"({"type":"request","id":443.0})", request({.id = 443})},
    };
    for (const auto& c : cases) EXPECT_EQ(ProxyEvent::fromLine(c.line), c.event) << c.line;
}

TEST(ProxyEventLine, badBase64CostsOnlyTheBytes) {
    const std::string bodies[] = {
        "aGk", "aGk=\\n", "a=Gk", "aG=k", "====", "aGk*", "aGk=aGk=", " aGk=", "aA=="};
    for (const auto& b : bodies) {
        const auto e = ProxyEvent::fromLine(
            R"({"type":"request","id":4,"url":"u","body_len":3,"body_b64":")" + b + R"("})");
        ASSERT_TRUE(e) << b;
        const auto& r = std::get<ProxyRequest>(e->value);
        EXPECT_EQ(r.url, "u");
        EXPECT_EQ(r.bodyLength, 3);
        if (b == "aA==")
            EXPECT_EQ(r.body, toBytes("h")) << b;
        else
            EXPECT_TRUE(r.body.empty()) << b;
    }
    const auto ws = ProxyEvent::fromLine(R"({"type":"ws","id":1,"data_b64":"%%%%","len":4})");
    ASSERT_TRUE(ws);
    EXPECT_TRUE(std::get<ProxyWSMessage>(ws->value).data.empty());
    EXPECT_EQ(std::get<ProxyWSMessage>(ws->value).length, 4);
}

TEST(ProxyEventLine, decodesEveryBase64Length) {
    const std::string text = "any carnal pleasure.";
    const char* encoded[] = {"", "YQ==", "YW4=", "YW55", "YW55IA==", "YW55IGM=", "YW55IGNh"};
    for (std::size_t n = 0; n < 7; ++n) {
        const auto e =
            ProxyEvent::fromLine(R"({"type":"ws","id":1,"data_b64":")" + std::string(encoded[n]) + "\"}");
        ASSERT_TRUE(e);
        EXPECT_EQ(std::get<ProxyWSMessage>(e->value).data, toBytes(text.substr(0, n)));
    }
}

TEST(ProxyEventLine, timesOutsideTheClockRangeAreHeldNotOverflowed) {
    for (const char* at : {"1e300", "-1e300", "1e18"}) {
        const auto e =
            ProxyEvent::fromLine(std::string(R"({"type":"tunnel","id":1,"host":"h","at":)") + at + "}");
        ASSERT_TRUE(e) << at;
        const auto t = secondsSince1970(std::get<ProxyTunnel>(e->value).at);
        EXPECT_GT(std::abs(t), 9e9) << at;
    }
}

TEST(ProxyEventLine, arbitraryBytesNeverCrash) {
    // Mutations of valid lines, deterministic; the sanitizer build turns any fault into a failure.
    const std::string seeds[] = {
        R"({"type":"request","id":7,"pid":1,"headers":[["a","1"]],"body_b64":"aGk=","at":1.5})",
        R"({"type":"ws","id":2,"dir":"out","data_b64":"eA==","len":1})",
        R"({"type":"ca","cert_pem":"C","key_pem":"K"})",
    };
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        std::string line = seeds[round % 3];
        const int edits = 1 + int(rng() % 6);
        for (int k = 0; k < edits && !line.empty(); ++k) {
            const auto at = rng() % line.size();
            switch (rng() % 4) {
            case 0:
                line[at] = char(rng() % 256);
                break;
            case 1:
                line.erase(at, 1 + rng() % 4);
                break;
            case 2:
                line.insert(at, std::string(1 + rng() % 3, "[{\"\\:,0e-"[rng() % 9]));
                break;
            default:
                line = line.substr(0, at);
            }
        }
        (void)ProxyEvent::fromLine(line);
    }
    (void)ProxyEvent::fromLine(std::string(100000, '['));
    (void)ProxyEvent::fromLine(std::string(100000, '{'));
    SUCCEED();
}

TEST(ProxyTextForms, neverShowThePrivateKey) {
    const ProxyEvent ca{ProxyEvent::Ca{pem, keyPem}};
    EXPECT_EQ(ca.description(), "ca(certPEM: " + pem + ", keyPEM: <hidden>)");
    const EngineCommand start{
        EngineCommand::Start{.port = 9091, .caCertPEM = pem, .caKeyPEM = keyPem, .lan = "10.0.0.2"}};
    const std::string shown[] = {
        ca.description(),
        testing::PrintToString(ca),
        testing::PrintToString(std::get<ProxyEvent::Ca>(ca.value)),
        start.description(),
        testing::PrintToString(start),
        testing::PrintToString(std::get<EngineCommand::Start>(start.value)),
    };
    for (const auto& text : shown) {
        EXPECT_EQ(text.find("SECRETKEYBYTES"), std::string::npos) << text;
        EXPECT_NE(text.find("<hidden>"), std::string::npos) << text;
    }
    EXPECT_NE(start.description().find("MIIB/x+y"), std::string::npos);
}

TEST(ProxyTextForms, nameTheCaseAndItsFields) {
    struct Case {
        ProxyEvent event;
        std::string text;
    };
    const Case cases[] = {
        {{ProxyEvent::Ready{9091, std::nullopt}}, "ready(port: 9091, lan: nil)"},
        {{ProxyEvent::Ready{9091, "10.0.0.2"}}, "ready(port: 9091, lan: 10.0.0.2)"}, // the address itself
        {{ProxyEvent::Ready{9091, "fe80::1"}}, "ready(port: 9091, lan: fe80::1)"},
        {{ProxyEvent::Error{4, "reset"}}, "error(id: 4, message: reset)"},
        {{ProxyEvent::Device{"10.0.0.3"}}, "device(ip: 10.0.0.3)"},
        {{ProxyEvent::Stopped{"done"}}, "stopped(reason: done)"},
        {{ProxyTunnel{.id = 1, .host = "h"}},
         "tunnel(ProxyTunnel(id: 1, pid: nil, client: \"\", host: \"h\", port: 443, at: "
         "1970-01-01T00:00:00.000Z))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.description(), c.text);
    EXPECT_EQ(EngineCommand{EngineCommand::Stop{}}.description(), "stop");
    EXPECT_EQ(EngineCommand{EngineCommand::Lan{}}.description(), "lan(nil)");
    const EngineCommand devices{EngineCommand::Devices{{"a", "b"}}};
    EXPECT_EQ(devices.description(), "devices([\"a\", \"b\"])");
    const EngineCommand rules{EngineCommand::Rules{{{"a"}, {}}}};
    EXPECT_EQ(rules.description(), "rules(ProxyRules(hosts: [\"a\"], never: []))");
}

// The engine's side of the conversation: every command the app writes reads back as itself, and every
// event the engine writes reads back as itself through the app's reader.
TEST(EngineCommandLine, readsBackEveryCommandTheAppWrites) {
    const EngineCommand commands[] = {
        {EngineCommand::Stop{}},
        {EngineCommand::Start{.port = 9091}},
        {EngineCommand::Start{.port = 9092,
                              .caCertPEM = pem,
                              .caKeyPEM = keyPem,
                              .rules = {{"*.b.com", " A.com "}, {"bank.com"}},
                              .lan = "192.168.1.20"}},
        {EngineCommand::Rules{{{"a.com"}, {"b.com", "b.com"}}}},
        {EngineCommand::Lan{}},
        {EngineCommand::Lan{"10.0.0.2"}},
        {EngineCommand::Devices{}},
        {EngineCommand::Devices{{"10.0.0.3", "10.0.0.4"}}},
    };
    for (const auto& c : commands) {
        auto line = c.line();
        line.pop_back();
        EXPECT_EQ(EngineCommand::fromLine(line), c) << c;
    }
}

TEST(EngineCommandLine, refusesCommandsItCannotTrust) {
    const char* lines[] = {
        "",
        "not json",
        "[]",
        R"({"cmd":"Stop"})",
        R"({"cmd":null})",
        R"({"cmd":"start"})",                     // no port
        R"({"cmd":"start","port":"9091"})",       // port as text
        R"({"cmd":"start","port":9091.5})",
        R"({"cmd":"start","port":9091,"ca_cert_pem":7})",
        R"({"cmd":"rules","hosts":["a",1],"never":[]})",
        R"({"cmd":"devices","allowed":"10.0.0.1"})",
        R"({"cmd":"lan","addr":false})",
    };
    for (const char* l : lines) EXPECT_EQ(EngineCommand::fromLine(l), std::nullopt) << l;
}

TEST(ProxyEventLine, writesEveryEventSoTheAppReadsItBack) {
    const Date at = dateFromSeconds(1'700'000'000.25);
    const ProxyEvent events[] = {
        {ProxyEvent::Ca{pem, keyPem}},
        {ProxyEvent::Ready{9091, std::nullopt}},
        {ProxyEvent::Ready{9093, "192.168.1.20"}},
        request({.id = 1,
                 .pid = 4242,
                 .client = "127.0.0.1:50000",
                 .method = "POST",
                 .url = "https://a.com/x?y=1",
                 .version = "HTTP/1.1",
                 .headers = {{"A", "1"}, {"A", "2"}},
                 .body = toBytes(std::string("\x00\xFFz", 3)),
                 .bodyLength = 99,
                 .truncated = true,
                 .at = at}),
        {ProxyResponse{.id = 1, .status = 204, .version = "HTTP/1.0", .at = at}},
        {ProxyEvent::Error{2, "refused"}},
        {ProxyEvent::Error{.id = 2, .message = "", .host = "a.com", .port = 8443, .pid = 9, .client = "127.0.0.1:7"}},
        {ProxyTunnel{.id = 3, .client = "192.168.1.5:1", .host = "b.com", .port = 8443, .at = at}},
        {ProxyTunnel{.id = 3, .pid = 7, .process = "curl", .client = "127.0.0.1:2", .host = "b.com", .at = at}},
        request({.id = 5, .pid = 7, .process = "Web Content", .client = "127.0.0.1:3", .at = at}),
        {ProxyEvent::Error{.id = 2, .message = "refused", .pid = 9, .client = "127.0.0.1:7", .process = "wget"}},
        {ProxyWSMessage{.id = 4, .outgoing = true, .opcode = "text", .data = toBytes("hi"), .length = 2, .at = at}},
        {ProxyWSMessage{.id = 4, .outgoing = false, .opcode = "binary", .at = at}},
        {ProxyWSMessage{.id = 4, .opcode = "text", .data = toBytes("hi"), .length = 2, .at = at, .compressed = true}},
        {ProxyWSMessage{.id = 4, .opcode = "omitted", .length = 9, .at = at, .omitted = 5000}},
        {ProxyWSMessage{
            .id = 4, .opcode = "omitted", .length = 9, .at = at, .omitted = 5000, .compressedLength = 7}},
        {ProxyWSMessage{.id = 4,
                        .opcode = "text",
                        .data = toBytes("hi"),
                        .length = 90,
                        .at = at,
                        .compressed = true,
                        .compressedLength = 80}},
        {ProxyEvent::Device{"192.168.1.7"}},
        {ProxyEvent::Stopped{""}},
    };
    for (const auto& e : events) {
        auto line = e.line();
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << e;
        line.pop_back();
        EXPECT_EQ(ProxyEvent::fromLine(line), e) << e;
    }
    // An absent LAN address is left out, not written as null.
    EXPECT_EQ((ProxyEvent{ProxyEvent::Ready{9091, std::nullopt}}.line()), "{\"port\":9091,\"type\":\"ready\"}\n");
    EXPECT_EQ(ProxyEvent{ProxyEvent::Device{"10.0.0.3"}}.line(), "{\"ip\":\"10.0.0.3\",\"type\":\"device\"}\n");
}
