#include "KWinReport.hpp"

#include <algorithm>

#include "Base/Json.hpp"

namespace sweeply::KWinReport {

std::optional<KWinState> parse(std::string_view text) {
    using nlohmann::json;
    const auto j = parseJson(text).value_or(json());
    if (!j.is_object() || !j.contains("windows") || !j["windows"].is_array()) return std::nullopt;
    const auto integer = [](const json& o, const char* key) {
        return jsonio::integerAt<std::int64_t>(o, key);
    };
    const auto flag = [](const json& o, const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_boolean() && it->get<bool>();
    };
    const auto string = [](const json& o, const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    KWinState out;
    out.desktops = integer(j, "desktops").value_or(0);
    out.current = integer(j, "current").value_or(0);
    for (const auto& w : j["windows"]) {
        if (!w.is_object()) continue;
        const auto number = jsonio::integerAt<std::uint32_t>(w, "number");
        if (!number || *number == 0) continue;
        KWinWindow k;
        k.number = *number;
        if (const auto pid = jsonio::integerAt<std::int32_t>(w, "pid"); pid && *pid > 0) k.pid = *pid;
        k.caption = string(w, "caption");
        k.resourceClass = string(w, "resourceClass");
        k.active = flag(w, "active");
        k.minimized = flag(w, "minimized");
        k.desktop = integer(w, "desktop").value_or(0);
        if (const auto x = jsonio::integerAt<std::uint32_t>(w, "xWindow"); x && *x > 0) k.xWindow = *x;
        if (const auto f = w.find("frame");
            f != w.end() && f->is_array() && f->size() == 4 &&
            std::all_of(f->begin(), f->end(), [](const json& v) { return v.is_number(); }))
            k.frame = ScreenFrame{(*f)[0].get<double>(), (*f)[1].get<double>(), (*f)[2].get<double>(),
                                  (*f)[3].get<double>()};
        out.windows.push_back(std::move(k));
    }
    if (const auto p = j.find("panels"); p != j.end() && p->is_array())
        for (const auto& pid : *p)
            if (const auto v = jsonio::integerOf<std::int32_t>(pid); v && *v > 0) out.panels.push_back(*v);
    return out;
}

} // namespace sweeply::KWinReport
