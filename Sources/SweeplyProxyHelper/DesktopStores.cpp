#include "DesktopStores.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt's "signals" keyword, seen through the shared precompiled header, would rename a GDBus field.
#undef signals
#include <gio/gio.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "FileSystem.hpp"

namespace sweeply {
namespace PS = ProxySettings;

namespace {

constexpr const char* gnomeSchema = "org.gnome.system.proxy";

// "http.port" → ("org.gnome.system.proxy.http", "port").
std::pair<std::string, std::string> gnomeKey(std::string_view key) {
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return {gnomeSchema, std::string(key)};
    return {std::string(gnomeSchema) + "." + std::string(key.substr(0, dot)), std::string(key.substr(dot + 1))};
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// Change notices are queued on the default main context, which nothing else runs here.
void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::optional<PlistValue> fromVariant(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return PlistValue(std::string(g_variant_get_string(v, nullptr)));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return PlistValue(std::int64_t{g_variant_get_int32(v)});
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        PlistArray list;
        gsize n = 0;
        const gchar** items = g_variant_get_strv(v, &n);
        for (gsize i = 0; i < n; ++i) list.emplace_back(std::string(items[i]));
        g_free(items);
        return PlistValue(std::move(list));
    }
    return std::nullopt;
}

// A floating variant of the key's type, or null when the value does not fit it.
GVariant* toVariant(const PlistValue& value, const GVariantType* type) {
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
        const auto* s = value.string();
        return s ? g_variant_new_string(s->c_str()) : nullptr;
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) {
        const auto i = value.integer();
        return i && *i >= INT32_MIN && *i <= INT32_MAX ? g_variant_new_int32(static_cast<gint32>(*i)) : nullptr;
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
        const auto* list = std::get_if<PlistArray>(&value.v);
        if (!list) return nullptr;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& item : *list) {
            const auto* s = item.string();
            if (!s) {
                g_variant_builder_clear(&b);
                return nullptr;
            }
            g_variant_builder_add(&b, "s", s->c_str());
        }
        return g_variant_builder_end(&b);
    }
    return nullptr;
}

// The key's value as the schema types it; null when the schema lacks the key or value does not fit.
GVariant* typedValue(GSettings* settings, const char* key, const PlistValue& value) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema) return nullptr;
    GVariant* v = nullptr;
    if (g_settings_schema_has_key(schema, key)) {
        GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
        v = toVariant(value, g_settings_schema_key_get_value_type(k));
        g_settings_schema_key_unref(k);
    }
    g_settings_schema_unref(schema);
    return v;
}

std::optional<ProxiesDict> readGnome() {
    ProxiesDict out;
    for (auto key : PS::gnomeKeys) {
        const auto [schema, name] = gnomeKey(key);
        Settings settings(g_settings_new(schema.c_str()));
        GVariant* v = g_settings_get_user_value(settings.get(), name.c_str());
        if (!v) continue; // never set: the schema's default is in force
        auto value = fromVariant(v);
        g_variant_unref(v);
        if (value) out.emplace(std::string(key), std::move(*value));
    }
    drainMainContext();
    return out;
}

bool writeGnomeKey(std::string_view key, const ProxiesDict& target) {
    const auto [schema, name] = gnomeKey(key);
    Settings settings(g_settings_new(schema.c_str()));
    auto it = target.find(std::string(key));
    if (it == target.end()) {
        g_settings_reset(settings.get(), name.c_str());
        return true;
    }
    GVariant* v = typedValue(settings.get(), name.c_str(), it->second);
    return v && g_settings_set_value(settings.get(), name.c_str(), v); // takes the floating reference
}

// The file's text; absent when it cannot be read. A missing file reads as empty, with missing set.
std::optional<std::string> readWhole(const std::string& path, bool* missing) {
    *missing = false;
    helperfs::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        return *missing ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

constexpr std::string_view kdeGroup = "[Proxy Settings]";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

bool isGroupHeader(std::string_view line) {
    return !line.empty() && line.front() == '[';
}

// The key of a "key=value" line, spaces around it trimmed; empty for any other line.
std::string keyOf(std::string_view line) {
    if (line.empty() || line.front() == '#' || isGroupHeader(line)) return {};
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    auto key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
    return std::string(key);
}

std::string valueOf(std::string_view line) {
    auto value = line.substr(line.find('=') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return std::string(value);
}

bool known(const std::string& key) {
    for (auto k : PS::kdeKeys)
        if (k == key) return true;
    return false;
}

} // namespace

bool GSettingsStore::available() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, gnomeSchema, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    // GIO falls back to a backend in this process's memory (without dconf): no other program would
    // see a change there.
    Settings settings(g_settings_new(gnomeSchema));
    GObject* backend = nullptr;
    g_object_get(settings.get(), "backend", &backend, nullptr);
    if (!backend) return false;
    const std::string_view type = G_OBJECT_TYPE_NAME(backend);
    g_object_unref(backend);
    return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

std::optional<SettingsMap> GSettingsStore::read() {
    SettingsMap out;
    if (!available()) return out;
    auto gnome = readGnome();
    if (!gnome) return std::nullopt;
    out.emplace(std::string(PS::gnome), std::move(*gnome));
    return out;
}

PrefsWrite GSettingsStore::write(const SettingsMap& map) {
    auto it = map.find(std::string(PS::gnome));
    if (it == map.end() || !available()) return PrefsWrite::applied;
    const auto& target = it->second;
    const auto mode = target.find("mode");
    const bool switching = mode != target.end() && mode->second.string() && *mode->second.string() == "manual";
    // Programs follow mode at once: it changes only while the other keys hold what goes with it.
    std::vector<std::string_view> order;
    if (!switching) order.push_back("mode");
    for (auto key : PS::gnomeKeys)
        if (key != "mode") order.push_back(key);
    if (switching) order.push_back("mode");
    bool allSet = true;
    for (auto key : order)
        if (!writeGnomeKey(key, target)) {
            allSet = false;
            break;
        }
    g_settings_sync();
    drainMainContext();
    // A backend that could not store the change still reports success; only reading it back tells.
    const auto now = readGnome();
    if (now && *now == target) return PrefsWrite::applied;
    return allSet ? PrefsWrite::committedNotApplied : PrefsWrite::notCommitted;
}

KioslavercStore::KioslavercStore(std::string path, bool kdeSession, SaveFileStore* original)
    : path_(std::move(path)), kdeSession_(kdeSession), original_(original) {}

namespace {

// The file before the first change, and what was last written over it.
struct KioslavercOriginal {
    bool existed = false;
    std::string before, written;
};

// "<existed 0|1> <size of before> <size of written>\n" then both texts.
std::vector<std::uint8_t> encoded(const KioslavercOriginal& o) {
    const auto text = std::to_string(o.existed ? 1 : 0) + " " + std::to_string(o.before.size()) + " " +
                      std::to_string(o.written.size()) + "\n" + o.before + o.written;
    return {text.begin(), text.end()};
}

std::optional<KioslavercOriginal> decoded(const std::vector<std::uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const auto lf = text.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::istringstream head(text.substr(0, lf));
    int existed = -1;
    std::size_t before = 0, written = 0;
    if (!(head >> existed >> before >> written) || (existed != 0 && existed != 1)) return std::nullopt;
    const auto rest = text.size() - lf - 1;
    if (before > rest || written != rest - before) return std::nullopt;
    return KioslavercOriginal{existed == 1, text.substr(lf + 1, before), text.substr(lf + 1 + before)};
}

} // namespace

ProxiesDict KioslavercStore::parsed(const std::string& text) {
    ProxiesDict out;
    bool inGroup = false;
    for (const auto& line : linesOf(text)) {
        if (isGroupHeader(line)) {
            inGroup = line == kdeGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto key = keyOf(line);
        if (known(key) && !out.count(key)) out.emplace(key, valueOf(line));
    }
    return out;
}

std::string KioslavercStore::edited(const std::string& text, const ProxiesDict& settings) {
    auto lines = linesOf(text);
    const bool endsWithNewline = text.empty() || text.back() == '\n';
    bool anyToWrite = false;
    for (const auto& [key, value] : settings) anyToWrite |= known(key) && value.string();
    // The group: its header, the line after its last key line, and where the next group starts.
    std::optional<std::size_t> header;
    std::size_t afterKeys = 0, end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (isGroupHeader(lines[i])) {
            if (header) {
                end = i;
                break;
            }
            if (lines[i] == kdeGroup) header = i, afterKeys = i + 1;
        } else if (header && !keyOf(lines[i]).empty()) {
            afterKeys = i + 1;
        }
    }
    if (!header) {
        if (!anyToWrite) return text;
        // A new group at the end, after a blank line.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(kdeGroup);
        header = lines.size() - 1;
        afterKeys = end = lines.size();
    }
    std::set<std::string> done;
    std::vector<std::string> out;
    const auto appendMissing = [&] {
        for (const auto& [key, value] : settings)
            if (!done.count(key) && known(key) && value.string()) {
                out.push_back(key + "=" + *value.string());
                done.insert(key);
            }
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == afterKeys) appendMissing();
        const auto& line = lines[i];
        const auto key = i > *header && i < end ? keyOf(line) : std::string();
        if (!known(key)) {
            out.push_back(line);
            continue;
        }
        auto it = settings.find(key);
        if (it == settings.end() || done.count(key) || !it->second.string()) continue; // removed
        // The line stays as it was when its value does.
        out.push_back(valueOf(line) == *it->second.string() ? line : key + "=" + *it->second.string());
        done.insert(key);
    }
    if (afterKeys == lines.size()) appendMissing();
    // A group left empty at the end of the file goes, with the blank line before it.
    if (!anyToWrite && !out.empty() && out.back() == kdeGroup) {
        out.pop_back();
        if (!out.empty() && out.back().empty()) out.pop_back();
    }
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
        result += out[i];
        if (i + 1 < out.size() || endsWithNewline) result += '\n';
    }
    return result;
}

std::optional<SettingsMap> KioslavercStore::read() {
    bool missing = false;
    const auto text = readWhole(path_, &missing);
    if (!text) return std::nullopt;
    SettingsMap out;
    if (missing && !kdeSession_) return out;
    out.emplace(std::string(PS::kde), parsed(*text));
    return out;
}

PrefsWrite KioslavercStore::write(const SettingsMap& map) {
    auto it = map.find(std::string(PS::kde));
    if (it == map.end()) return PrefsWrite::applied;
    bool missing = false;
    const auto text = readWhole(path_, &missing);
    if (!text) return PrefsWrite::notCommitted;
    const auto& target = it->second;
    std::optional<KioslavercOriginal> original;
    if (original_)
        if (auto bytes = original_->load()) original = decoded(*bytes);
    if (missing && !kdeSession_ && !original) return PrefsWrite::applied; // the store went away meanwhile
    const bool puttingBack = original && parsed(original->before) == target;
    // Its bytes come back only while nobody else changed the file since: a later edit of theirs stays.
    const bool wholeFile = puttingBack && !missing && *text == original->written;
    const auto next = wholeFile ? original->before : edited(*text, target);
    const auto parent = helperfs::parentOf(path_);
    const auto name = helperfs::lastComponent(path_);
    if (wholeFile && !original->existed) {
        helperfs::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir || (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)) return PrefsWrite::notCommitted;
    } else if (next != *text) {
        if (original_ && !puttingBack) {
            // Kept before the first change; later changes only note what the file then holds.
            KioslavercOriginal keep = original.value_or(KioslavercOriginal{!missing, *text, {}});
            keep.written = next;
            // The copy serves a later switch back from the engine. A write that leaves no trace of the engine
            // needs none, so a copy that cannot be kept (the state folder is a link) never holds the
            // desktop on the engine.
            if (!original_->store(encoded(keep)) && PS::withoutEngine(PS::kde, target) != target)
                return PrefsWrite::notCommitted;
        }
        if (!helperfs::makeDirectories(parent, 0700)) return PrefsWrite::notCommitted;
        helperfs::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
        if (!dir) return PrefsWrite::notCommitted;
        if (next.empty() && missing) {
            // Nothing to keep and nothing was there.
        } else if (!helperfs::writeAtomicallyAt(dir.get(), name, next.data(), next.size(), mode)) {
            return PrefsWrite::notCommitted;
        }
    }
    if (puttingBack) original_->remove();
    // Running KDE programs read the file again on this signal; Chromium watches the file itself.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
        GError* error = nullptr;
        if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
            g_dbus_connection_emit_signal(c, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                          "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
            g_dbus_connection_flush_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        g_clear_error(&error);
    }
    bool gone = false;
    const auto now = readWhole(path_, &gone);
    return now && parsed(*now) == target ? PrefsWrite::applied : PrefsWrite::committedNotApplied;
}

std::optional<SettingsMap> DesktopProxyStore::read() {
    SettingsMap out;
    for (auto* store : stores_) {
        auto part = store->read();
        if (!part) return std::nullopt;
        out.merge(*part);
    }
    return out;
}

PrefsWrite DesktopProxyStore::write(const SettingsMap& map) {
    bool anyWritten = false, allApplied = true;
    for (auto* store : stores_) {
        switch (store->write(map)) {
        case PrefsWrite::applied:
            anyWritten = true;
            break;
        case PrefsWrite::committedNotApplied:
            anyWritten = true;
            allApplied = false;
            break;
        case PrefsWrite::notCommitted:
            allApplied = false;
            break;
        }
    }
    if (allApplied) return PrefsWrite::applied;
    return anyWritten ? PrefsWrite::committedNotApplied : PrefsWrite::notCommitted;
}

std::optional<std::string> kioslavercPath() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/kioslaverc";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.config/kioslaverc";
    return std::nullopt;
}

bool kdeSession() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string_view(desktop).find("KDE") != std::string_view::npos;
}

} // namespace sweeply
