// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Replaced whole inside the opened folder: GNOME never reads half a file, and a link planted at the target
// is replaced, not written through. An unchanged file is left as it is.
std::optional<std::string> writeFile(int dir, const fs::path& folder, const std::string& name, std::string_view text) {
    if (readSmallFileAt(dir, name, text.size()) == text) return std::nullopt;
    if (const int error = replaceFileAt(dir, name, text, 0644))
        return "cannot write " + (folder / name).string() + ": " + std::strerror(error);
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
    const fs::path path = folder(dataHome);
    // The extension's folder is the app's alone: anything but a folder of this user's there (a link to
    // elsewhere, say) is replaced before a file is written, so the files land nowhere else. Made 0700.
    const int dir = openOwnFolder(path, 0700);
    if (dir < 0) return "cannot make " + path.string() + ": " + std::strerror(-dir);
    auto error = writeFile(dir, path, "metadata.json", metadata());
    const auto allowed = program ? *program : ownProgram();
    if (!error && allowed.empty()) error = "cannot tell which program Sweeply runs from";
    // Before the script: an extension that finds no program answers nobody.
    if (!error) error = writeFile(dir, path, "program.json", programFile(allowed));
    if (!error) error = writeFile(dir, path, "extension.js", script());
    ::close(dir);
    return error;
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
