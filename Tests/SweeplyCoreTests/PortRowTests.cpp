#include <gtest/gtest.h>

#include "Network/PortRows.hpp"

using namespace sweeply;

namespace {

PortRow row(std::uint16_t port, std::string name, PortRow::Kind kind = PortRow::Kind::dev) {
    return PortRow{.port = port, .pid = 4312, .name = std::move(name), .kind = kind};
}

} // namespace

TEST(PortRowText, idStatusAndFilters) {
    const auto time = [](Date d) { return std::to_string(static_cast<long long>(secondsSince1970(d))); };
    using K = PortRow::Kind;
    struct Case {
        K kind;
        const char* status;
    };
    const Case cases[] = {
        {K::dev, "In use"},   {K::kept, "Kept \u00B7 allowlist"}, {K::app, "App"},
        {K::system, "macOS"}, {K::other, "Other user"},
    };
    for (const auto& c : cases) EXPECT_EQ(row(1, "x", c.kind).status(time), c.status);

    auto stopping = row(5173, "vite", K::app);
    stopping.stopsAt = dateFromSeconds(1000);
    EXPECT_EQ(stopping.status(time), "Stops at 1000"); // whatever the kind
    EXPECT_EQ(stopping.id(), "4312:5173");

    auto idleDev = row(3000, "node");
    idleDev.stopsAt = dateFromSeconds(1000);
    auto exposed = row(8080, "x", K::system);
    exposed.exposed = true;
    struct FilterCase {
        PortFilter filter;
        bool plainDev, idleDevPasses, stoppingApp, exposedSystem;
    };
    const FilterCase filters[] = {
        {PortFilter::all, true, true, true, true},
        {PortFilter::dev, true, true, false, false},
        {PortFilter::idle, false, true, false, false},
        {PortFilter::network, false, false, false, true},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(std::string(toRaw(f.filter)));
        EXPECT_EQ(matches(f.filter, row(1, "n")), f.plainDev);
        EXPECT_EQ(matches(f.filter, idleDev), f.idleDevPasses);
        EXPECT_EQ(matches(f.filter, stopping), f.stoppingApp);
        EXPECT_EQ(matches(f.filter, exposed), f.exposedSystem);
    }

    const auto cases_ = allCases<PortFilter>();
    EXPECT_EQ(
        std::vector<PortFilter>(cases_.begin(), cases_.end()),
        (std::vector<PortFilter>{PortFilter::all, PortFilter::dev, PortFilter::idle, PortFilter::network}));
    EXPECT_EQ(parseRaw<PortFilter>("Open to network"), PortFilter::network);
    EXPECT_EQ(parseRaw<PortFilter>("idle"), std::nullopt);
    EXPECT_EQ(parseRaw<PortRow::Kind>("kept"), K::kept);
    EXPECT_EQ(parseRaw<PortRow::Kind>("Kept"), std::nullopt);
}

TEST(PortRowsSearch, portNameProjectAndFolderOnly) {
    auto vite = row(5173, "vite");
    vite.project = "shop";
    vite.folder = "~/code/shop";
    vite.path = "/usr/local/bin/vite-bin";
    auto pg = row(5432, "postgres", PortRow::Kind::other);
    pg.pid = 99;
    auto umlaut = row(8000, "\u00DCber"); // "Über"
    const std::vector<PortRow> rows{vite, pg, umlaut};

    struct Case {
        const char* query;
        std::vector<std::uint16_t> ports;
    };
    const Case cases[] = {
        {"  ", {5173, 5432, 8000}},
        {"\t \u00A0", {5173, 5432, 8000}}, // no-break space is a space separator
        {"", {5173, 5432, 8000}},
        {"POSTGRES", {5432}},
        {" 5173 vite ", {5173}},
        {"SHOP", {5173}},
        {"~/code", {5173}},
        {"vite-bin", {}}, // the path is not searched
        {"4312", {}},     // nor the pid
        {"In use", {}},   // nor the status
        {"\u00FCber", {8000}},
        {"\nvite", {}}, // line breaks are not trimmed
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> got;
        for (const auto& r : PortRows::search(rows, c.query)) got.push_back(r.port);
        EXPECT_EQ(got, c.ports) << c.query;
    }
}
