#include "Kit/MacStats.hpp"

#include <QLocale>
#include <QString>
#include <cmath>
#include <cstdio>

#include "Base/Text.hpp"
#include "Model/Format.hpp"

namespace sweeply {

namespace {

const std::string dash = "\u2014";

// Integers beyond this are not readings of any real machine; also keeps llround defined.
bool usable(double v) {
    return std::isfinite(v) && std::fabs(v) < 1e12;
}

bool fahrenheit(const QLocale& locale) {
    return locale.measurementSystem() == QLocale::ImperialUSSystem;
}

} // namespace

std::string MacStats::percent(std::optional<double> v) {
    if (!v || !usable(*v * 100)) return dash;
    return std::to_string(std::llround(*v * 100)) + "%";
}

std::string MacStats::tempText(std::optional<double> c, const QLocale& locale) {
    if (!c || !usable(*c)) return dash;
    const double v = fahrenheit(locale) ? *c * 9 / 5 + 32 : *c;
    return (locale.toString(std::round(v), 'f', 0) + (fahrenheit(locale) ? "°F" : "°C")).toStdString();
}

std::optional<std::string> MacStats::spokenTemp(std::optional<double> c, const QLocale& locale) {
    if (!c || !usable(*c)) return std::nullopt;
    const double v = std::round(fahrenheit(locale) ? *c * 9 / 5 + 32 : *c);
    const QString unit = fahrenheit(locale) ? QStringLiteral("Fahrenheit") : QStringLiteral("Celsius");
    const QString degrees = std::fabs(v) == 1 ? QStringLiteral(" degree ") : QStringLiteral(" degrees ");
    return (locale.toString(v, 'f', 0) + degrees + unit).toStdString();
}

std::string MacStats::selfText(std::optional<double> cpu, std::optional<std::uint64_t> memory) {
    std::string c = dash;
    if (cpu && usable(*cpu)) {
        if (*cpu < 10) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f%%", *cpu);
            c = buf;
        } else {
            c = std::to_string(std::llround(*cpu)) + "%";
        }
    }
    return c + " \u00B7 " + (memory ? Format::bytes(*memory) : dash);
}

std::string MacStats::versionText(const std::optional<std::string>& shortVersion,
                                  const std::optional<std::string>& build) {
    if (!shortVersion) return "Dev build";
    if (!build) return "Version " + *shortVersion;
    return "Version " + *shortVersion + " (" + *build + ")";
}

std::optional<double> MacStats::dieTemperature(const std::vector<std::pair<std::string, double>>& readings) {
    double sum = 0;
    int n = 0;
    for (const auto& [name, value] : readings)
        if (asciiLowercased(name).find("tdie") != std::string::npos) {
            sum += value;
            ++n;
        }
    if (n == 0) return std::nullopt;
    return sum / n;
}

} // namespace sweeply
