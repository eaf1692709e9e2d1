#pragma once
// The data directory and its JSON documents and JSON-lines logs. Reads never fail (absent or empty);
// writes throw std::filesystem::filesystem_error or JsonEncodeError. No locks: each file has one owner.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Base/Dates.hpp"

namespace sweeply {

// Defined in Base/Json.hpp, which every .cpp that reads or writes records includes; declared here so
// that this header stays light.
template <class T> std::optional<T> decodeJson(std::string_view text);
template <class T> std::string encodeRecord(const T& v);

struct RunRecord;
struct ClosedTab;

struct Store {
    std::filesystem::path dir;

    // SWEEPLY_DATA when set and not empty (unexpanded; relative to the current directory), else
    // $XDG_DATA_HOME/Sweeply (an absolute XDG_DATA_HOME only), else ~/.local/share/Sweeply. HOME in
    // `environment` names the home folder; without it the process's own is used. Nothing is created here.
    static std::filesystem::path dataDir(const std::map<std::string, std::string>& environment);
    static std::filesystem::path defaultDir();

    // Where earlier builds kept the data: ~/Library/Application Support/Sweeply.
    static std::filesystem::path oldDataDir(const std::map<std::string, std::string>& environment);
    // Moves the folder at the old place to the default one, once: renamed when both lie on one file
    // system, else copied and only then removed. Without SWEEPLY_DATA only. A name the new place already
    // holds stays at the old place, so no file is ever lost; the old folder goes once it is empty.
    // Returns a message when something stayed behind or failed, absent otherwise.
    static std::optional<std::string> moveOldDataDir(const std::map<std::string, std::string>& environment);
    // The move itself, between two given folders; `rename` is replaceable so tests can take the
    // copying path of a move across file systems.
    static std::optional<std::string> moveDataDir(const std::filesystem::path& from, const std::filesystem::path& to,
                                                  const std::function<int(const char*, const char*)>& rename);
    // The process's environment as dataDir and moveOldDataDir read it.
    static std::map<std::string, std::string> environment();

    // The writer every file shares: compact, keys sorted, ISO-8601 dates.
    template <class T> static std::string encode(const T& value) { return encodeRecord(value); }

    template <class T> std::optional<T> load(const std::string& name) const {
        const auto bytes = readAll(name);
        if (!bytes) return std::nullopt;
        if constexpr (requires { T::decode(std::string_view()); })
            return T::decode(*bytes); // a record with its own document reading (the settings)
        else
            return decodeJson<T>(*bytes);
    }

    template <class T> void save(const T& value, const std::string& name) const {
        saveText(encode(value), name);
    }

    template <class T> void appendLines(const std::vector<T>& items, const std::string& name) const {
        std::string block;
        for (const auto& item : items) {
            block += encode(item);
            block += '\n';
        }
        appendText(block, name);
    }

    template <class T> std::vector<T> lines(const std::string& name) const {
        std::vector<T> out;
        streamLines(name, [&](std::string_view line) {
            if (auto v = decodeJson<T>(line)) out.push_back(std::move(*v));
        });
        return out;
    }

    // Keeps the decodable records `keep` accepts, re-encoded; undecodable lines go. The file is
    // rewritten only when a line goes.
    template <class T>
    void rewriteLines(const std::string& name, const std::function<bool(const T&)>& keep) const {
        rewriteDropping(name, [&](std::string_view line, std::string* out) {
            auto v = decodeJson<T>(line);
            if (!v || !keep(*v)) return false;
            if (out) {
                *out += encode(*v);
                *out += '\n';
            }
            return true;
        });
    }

    // The run log, runs.jsonl.
    void append(const RunRecord&) const;
    // At >= since, file order: the newest maxRecentRuns of them at most, from the last maxRecentBytes
    // of the log, so that what a start reads and holds stays bounded whatever the log holds.
    std::vector<RunRecord> runs(Date since) const;
    void prune(Date before) const; // keeps at >= before

    // The closed-tab log, closed-tabs.jsonl, in file order: the newest maxRecentClosedTabs of its records
    // at most, from its last maxRecentClosedTabBytes, read from the end as the run log is.
    std::vector<ClosedTab> closedTabs() const;
    void pruneClosedTabs(Date before) const; // keeps at >= before

    // The largest document read whole, the longest line of a log and the largest log read; anything
    // larger was not written by Sweeply (a month of runs stays far below).
    static constexpr std::size_t maxDocumentSize = 64 << 20;
    static constexpr std::size_t maxLineSize = maxDocumentSize;
    static constexpr std::size_t maxLogSize = std::size_t(256) << 20;
    // config.json is a few KB; one far larger is no settings document and is set aside unread, so a
    // start never parses or rewrites megabytes of settings.
    static constexpr std::size_t maxConfigSize = 4 << 20;
    // A day of runs every minute, with manual runs besides, stays below both.
    static constexpr std::size_t maxRecentRuns = 2048;
    static constexpr std::size_t maxRecentBytes = 8 << 20;
    // The closed-tab log keeps 30 days, one line per tab: a month of some 300 closed tabs a day, with
    // long addresses, stays below both.
    static constexpr std::size_t maxRecentClosedTabs = 10'000;
    static constexpr std::size_t maxRecentClosedTabBytes = 8 << 20;

    // A data file that is no file Sweeply wrote: a link, a pipe or device, larger than its bound, a
    // line past maxLineSize; or one that cannot be opened. `reason` reads after the file's name.
    struct RefusedFile : std::filesystem::filesystem_error {
        RefusedFile(std::string why, const std::filesystem::path& path)
            : std::filesystem::filesystem_error(why, path, std::make_error_code(std::errc::invalid_argument)),
              reason(std::move(why)) {}
        std::string reason;
    };

    // Text-level primitives under the templates. Every file is read through one checked opening: no
    // link followed, no waiting on a pipe, regular files within their bound only.
    // Absent on any failure; why in `error` when given ("is not a regular file", "is larger than …").
    std::optional<std::string> readAll(const std::string& name, std::string* error = nullptr,
                                       std::size_t limit = maxDocumentSize) const;
    // The same checked read of a file anywhere, up to `limit` bytes, for what Sweeply keeps elsewhere.
    static std::optional<std::string> readChecked(const std::filesystem::path& path, std::size_t limit,
                                                  std::string* error = nullptr);
    void saveText(std::string_view bytes, const std::string& name) const;
    // Appends whole lines, first ending a last line an interrupted append left open.
    void appendText(std::string_view block, const std::string& name) const;
    // Creates the folder (0700) when missing, its missing parents 0755.
    void ensureDir() const;

  private:
    // Each non-empty line of the file, read in blocks; nothing when it cannot be read.
    void streamLines(const std::string& name, const std::function<void(std::string_view)>& f) const;
    // The same for the lines after the last one `older` accepts, found by reading the file backwards
    // from its end: a log read for its newest records costs what those records cost. No more than the
    // last `maxLines` lines nor any line starting before the last `maxBytes` bytes are read.
    void streamLinesAfterLast(const std::string& name, const std::function<bool(std::string_view)>& older,
                              const std::function<void(std::string_view)>& f, std::size_t maxLines,
                              std::size_t maxBytes) const;
    // `line` says whether a line stays; with `out` set it also appends the line's new form there.
    // Throws when the file exists but cannot be read or replaced: RefusedFile when it is no log at all.
    void rewriteDropping(const std::string& name,
                         const std::function<bool(std::string_view line, std::string* out)>& line) const;
};

} // namespace sweeply
