// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Base/FileReplace.hpp"
#include "GnomeShellExtension.hpp"

namespace sweeply::GnomeShellExtension {

namespace fs = std::filesystem;

namespace {

constexpr const char* shellSchema = "org.gnome.shell";

std::mutex outcomeLock;
std::optional<SetUp> outcome;

std::optional<std::string> readText(const fs::path& p) {
    // Only a file of our own: reading a folder or a link planted in its place throws, or reads what is
    // not ours.
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaced whole: GNOME never reads half a file, and a link planted at the target is replaced, not
// written through.
std::optional<std::string> writeFile(const fs::path& p, std::string_view text) {
    if (readText(p) == text) return std::nullopt;
    if (const int error = replaceFile(p, text, 0644)) return "cannot write " + p.string() + ": " + std::strerror(error);
    return std::nullopt;
}

bool hasShellSchema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, shellSchema, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

} // namespace

std::string dataHome() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && d[0] == '/') return d;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string folder(const std::string& dataHome) {
    return dataHome + "/gnome-shell/extensions/" + std::string(uuid);
}

std::vector<std::string> enabledWith(std::vector<std::string> enabled) {
    if (std::find(enabled.begin(), enabled.end(), uuid) == enabled.end()) enabled.emplace_back(uuid);
    return enabled;
}

std::string ownProgram() {
    std::error_code ec;
    const auto self = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

std::string programFile(const std::string& program) {
    return nlohmann::json{{"program", program}}.dump() + "\n";
}

std::optional<std::string> installFiles(const std::string& dataHome,
                                        const std::optional<std::string>& program) {
    const fs::path dir = folder(dataHome);
    std::error_code ec;
    // Folders made here are the user's alone.
    fs::path made;
    for (const auto& part : dir) {
        made /= part;
        if (fs::exists(made, ec)) continue;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make " + made.string() + ": " + std::strerror(errno);
    }
    if (!fs::is_directory(dir, ec)) return dir.string() + " is not a folder";
    if (auto e = writeFile(dir / "metadata.json", metadata())) return e;
    const auto allowed = program ? *program : ownProgram();
    if (allowed.empty()) return "cannot tell which program Sweeply runs from";
    // Before the script: an extension that finds no program answers nobody.
    if (auto e = writeFile(dir / "program.json", programFile(allowed))) return e;
    return writeFile(dir / "extension.js", script());
}

std::optional<std::string> enable() {
    if (!hasShellSchema()) return "GNOME Shell's settings schema is not installed";
    GSettings* settings = g_settings_new(shellSchema);
    gchar** current = g_settings_get_strv(settings, "enabled-extensions");
    std::vector<std::string> list;
    for (gchar** s = current; s && *s; ++s) list.emplace_back(*s);
    g_strfreev(current);
    const auto wanted = enabledWith(list);
    bool ok = true;
    if (wanted != list) {
        std::vector<const gchar*> strv;
        for (const auto& s : wanted) strv.push_back(s.c_str());
        strv.push_back(nullptr);
        ok = g_settings_set_strv(settings, "enabled-extensions", strv.data());
    }
    if (ok && g_settings_get_boolean(settings, "disable-user-extensions"))
        ok = g_settings_set_boolean(settings, "disable-user-extensions", false);
    g_settings_sync();
    g_object_unref(settings);
    while (g_main_context_iteration(nullptr, false)) {
    }
    if (!ok) return "GNOME's settings did not take the change";
    return std::nullopt;
}

SetUp setUp(const std::string& dataHome, const std::optional<std::string>& program) {
    SetUp s;
    s.error = installFiles(dataHome, program);
    s.installed = !s.error;
    if (s.installed) {
        s.error = enable();
        s.enabled = !s.error;
    }
    std::lock_guard guard(outcomeLock);
    outcome = s;
    return s;
}

std::optional<SetUp> lastSetUp() {
    std::lock_guard guard(outcomeLock);
    return outcome;
}

std::string unseenText(const std::optional<SetUp>& s) {
    const std::string rest = ", so only X programs are listed.";
    if (!s) return "Sweeply's GNOME Shell extension does not answer" + rest;
    if (s->installed && s->enabled)
        return "Sweeply's GNOME Shell extension is installed and turned on, but GNOME loads a new extension only at "
               "the next login: log out and back in. Until then only X programs are listed.";
    return "Sweeply could not " + std::string(s->installed ? "turn on" : "install") +
           " its GNOME Shell extension (" + s->error.value_or("unknown error") + ")" + rest;
}

} // namespace sweeply::GnomeShellExtension
