#include "KWinReport.hpp"

#include <algorithm>

#include "Base/Json.hpp"

namespace sweeply::KWinReport {

std::optional<KWinState> parse(std::string_view text) {
    using nlohmann::json;
    const auto j = parseJson(text).value_or(json());
    if (!j.is_object() || !j.contains("windows") || !j["windows"].is_array()) return std::nullopt;
    const auto integer = [](const json& o, const char* key) -> std::optional<std::int64_t> {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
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
        const auto number = integer(w, "number");
        if (!number || *number <= 0 || *number > 0xFFFFFFFF) continue;
        KWinWindow k;
        k.number = std::uint32_t(*number);
        if (const auto pid = integer(w, "pid"); pid && *pid > 0 && *pid <= 0x7FFFFFFF)
            k.pid = std::int32_t(*pid);
        k.caption = string(w, "caption");
        k.resourceClass = string(w, "resourceClass");
        k.active = flag(w, "active");
        k.minimized = flag(w, "minimized");
        k.desktop = integer(w, "desktop").value_or(0);
        if (const auto x = integer(w, "xWindow"); x && *x > 0 && *x <= 0xFFFFFFFF)
            k.xWindow = std::uint32_t(*x);
        if (const auto f = w.find("frame");
            f != w.end() && f->is_array() && f->size() == 4 &&
            std::all_of(f->begin(), f->end(), [](const json& v) { return v.is_number(); }))
            k.frame = ScreenFrame{(*f)[0].get<double>(), (*f)[1].get<double>(), (*f)[2].get<double>(),
                                  (*f)[3].get<double>()};
        out.windows.push_back(std::move(k));
    }
    if (const auto p = j.find("panels"); p != j.end() && p->is_array())
        for (const auto& pid : *p)
            if (pid.is_number_integer() && pid.get<std::int64_t>() > 0 && pid.get<std::int64_t>() <= 0x7FFFFFFF)
                out.panels.push_back(std::int32_t(pid.get<std::int64_t>()));
    return out;
}

} // namespace sweeply::KWinReport
