#include <gtest/gtest.h>

#include "Shared/TempDir.hpp"

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"
#include "Model/StoreWriter.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

ClosedTab closed(int n, Date at = dateFromSeconds(1740816900)) {
    return ClosedTab{.id = "00000000-0000-0000-0000-00000000000" + std::to_string(n % 10),
                     .at = at,
                     .browser = "com.google.Chrome",
                     .url = "https://example.com/" + std::to_string(n),
                     .title = "t" + std::to_string(n)};
}

std::string line(const ClosedTab& t) {
    return encodeRecord(t) + "\n";
}

struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

} // namespace

TEST(StoreDataDir, fromEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        fs::path dir;
    };
    const Case cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/Sweeply"},
        {{{"HOME", "/home/u"}, {"SWEEPLY_DATA", ""}}, "/home/u/.local/share/Sweeply"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/Sweeply"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/xdg"}}, "/home/u/.local/share/Sweeply"}, // relative: ignored
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share/Sweeply"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}, {"SWEEPLY_DATA", "/srv/data"}}, "/srv/data"},
        {{{"SWEEPLY_DATA", "~/x"}}, fs::current_path() / "~/x"}, // never expanded
        {{{"SWEEPLY_DATA", "rel/dir"}}, fs::current_path() / "rel/dir"},
    };
    for (const auto& c : cases) EXPECT_EQ(Store::dataDir(c.env), c.dir) << c.dir;
    EXPECT_EQ(Store::oldDataDir({{"HOME", "/home/u"}}), fs::path("/home/u/Library/Application Support/Sweeply"));
}

namespace {

// Every regular file and link under `root`, by relative path, with its content (or link target) and mode.
std::map<std::string, std::pair<std::string, unsigned>> treeOf(const fs::path& root) {
    std::map<std::string, std::pair<std::string, unsigned>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Lexical: fs::relative resolves links, so a link would be filed under its target's name.
        const auto rel = e.path().lexically_relative(root).string();
        if (e.is_symlink()) out[rel] = {"-> " + fs::read_symlink(e.path()).string(), 0};
        else if (e.is_regular_file()) out[rel] = {fileText(e.path()), modeOf(e.path())};
    }
    return out;
}

void fillOldPlace(const fs::path& old) {
    fs::create_directories(old / "flows");
    writeText(old / "config.json", R"({"scheduleMinutes":30})");
    writeText(old / "runs.jsonl", "{\"a\":1}\n");
    writeText(old / "flows" / "1.json", "flow");
    fs::create_symlink("config.json", old / "link");
    ::chmod((old / "config.json").c_str(), 0600);
    ::chmod((old / "flows" / "1.json").c_str(), 0640);
}

} // namespace

TEST(StoreDataDir, freshHomeGetsTheXdgPlaceAndNothingIsMoved) {
    TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path.string()}};
    EXPECT_EQ(Store::moveOldDataDir(env), std::nullopt);
    const Store store{Store::dataDir(env)};
    store.saveText("{}", "config.json");
    EXPECT_TRUE(fs::is_regular_file(home.path / ".local/share/Sweeply/config.json"));
    EXPECT_EQ(modeOf(home.path / ".local/share/Sweeply"), 0700u);
    EXPECT_FALSE(fs::exists(home.path / "Library"));
}

TEST(StoreDataDir, oldPlaceIsMovedOnceWithEveryFile) {
    // A rename within one file system, and the copy a move across file systems takes.
    for (const bool across : {false, true}) {
        TempDir home;
        const std::map<std::string, std::string> env{{"HOME", home.path.string()}};
        const fs::path old = Store::oldDataDir(env);
        fs::create_directories(old);
        fillOldPlace(old);
        // Links to a folder and a file outside: moved as links, never followed into.
        const fs::path outside = home.path / "outside";
        fs::create_directories(outside);
        writeText(outside / "kept", "kept");
        fs::create_directory_symlink(outside, old / "folder-link");
        fs::create_symlink(outside / "kept", old / "file-link");
        const auto before = treeOf(old);
        ASSERT_EQ(before.at("link").first, "-> config.json");
        ASSERT_EQ(before.at("folder-link").first, "-> " + outside.string());
        const fs::path now = Store::dataDir(env);
        const auto renameFn = [across](const char* a, const char* b) {
            if (!across) return ::rename(a, b);
            errno = EXDEV;
            return -1;
        };
        EXPECT_EQ(Store::moveDataDir(old, now, renameFn), std::nullopt) << across;
        EXPECT_EQ(treeOf(now), before) << across;
        EXPECT_EQ(modeOf(now), 0700u) << across;
        EXPECT_FALSE(fs::exists(old)) << across;
        EXPECT_FALSE(fs::exists(now.parent_path() / ".moving-Sweeply")) << across;
        EXPECT_EQ(treeOf(outside), (decltype(treeOf(outside)){{"kept", {"kept", modeOf(outside / "kept")}}})) << across;
        EXPECT_EQ(Store::moveDataDir(old, now, renameFn), std::nullopt) << "a second start finds nothing to move";
        EXPECT_EQ(treeOf(now), before);
    }
    TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path.string()}};
    fillOldPlace((fs::create_directories(Store::oldDataDir(env)), Store::oldDataDir(env)));
    const auto before = treeOf(Store::oldDataDir(env));
    EXPECT_EQ(Store::moveOldDataDir(env), std::nullopt);
    EXPECT_EQ(treeOf(home.path / ".local/share/Sweeply"), before);
    EXPECT_FALSE(fs::exists(home.path / "Library")) << "the emptied folders above go too";
    EXPECT_EQ(Store::moveOldDataDir({{"HOME", home.path.string()}, {"SWEEPLY_DATA", "/nowhere"}}), std::nullopt);
}

TEST(StoreDataDir, moveAcrossFileSystemsKilledBeforeTheOldFolderWentIsFinishedNextStart) {
    // The copy was renamed into place; the old folder's removal had not started, or stopped part-way.
    struct Case {
        const char* name;
        std::vector<std::string> goneFromOld;
        std::optional<std::string> message; // what stays at the old place
    };
    const Case cases[] = {
        {"nothing removed yet", {}, std::nullopt},
        {"removal stopped part-way", {"flows/1.json", "runs.jsonl"}, std::nullopt},
        {"a file that differs", {"changed"}, "changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const fs::path old = t.path / "old", now = t.path / "new";
        fs::create_directories(old);
        fillOldPlace(old);
        ::chmod(old.c_str(), 0755);
        fs::copy(old, now, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ::chmod(now.c_str(), 0755);
        const auto before = treeOf(now);
        for (const auto& gone : c.goneFromOld) {
            if (gone == "changed")
                writeText(old / "runs.jsonl", "{\"a\":2}\n");
            else
                fs::remove(old / gone);
        }
        const auto message = Store::moveDataDir(old, now, [](const char*, const char*) {
            errno = EXDEV;
            return -1;
        });
        EXPECT_EQ(treeOf(now), before) << "the new place is never changed";
        EXPECT_EQ(modeOf(now), 0700u);
        if (c.message) {
            ASSERT_TRUE(message);
            EXPECT_NE(message->find("runs.jsonl"), std::string::npos) << *message;
            EXPECT_EQ(fileText(old / "runs.jsonl"), "{\"a\":2}\n");
            EXPECT_FALSE(fs::exists(old / "config.json")) << "what was the same went";
        } else {
            EXPECT_EQ(message, std::nullopt);
            EXPECT_FALSE(fs::exists(old));
        }
    }
}

TEST(StoreDataDir, bothPlacesHoldingDataLosesNothing) {
    TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path.string()}};
    const fs::path old = Store::oldDataDir(env), now = Store::dataDir(env);
    fs::create_directories(old);
    fillOldPlace(old);
    fs::create_directories(now);
    writeText(now / "config.json", "newer");
    const auto message = Store::moveDataDir(old, now, [](const char* a, const char* b) { return ::rename(a, b); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("config.json"), std::string::npos);
    EXPECT_EQ(fileText(now / "config.json"), "newer");
    EXPECT_EQ(fileText(old / "config.json"), R"({"scheduleMinutes":30})") << "kept, not overwritten";
    EXPECT_EQ(fileText(now / "flows/1.json"), "flow");
    EXPECT_EQ(fileText(now / "runs.jsonl"), "{\"a\":1}\n");
    EXPECT_FALSE(fs::exists(old / "runs.jsonl"));

    // A copy that cannot finish leaves the old place whole and nothing half-made at the new one.
    TempDir other;
    const fs::path from = other.path / "old", to = other.path / "sub" / "new";
    fs::create_directories(from);
    fillOldPlace(from);
    fs::create_directories(to.parent_path());
    ::chmod(to.parent_path().c_str(), 0500);
    const auto before = treeOf(from);
    if (::geteuid() != 0) {
        EXPECT_TRUE(Store::moveDataDir(from, to, [](const char*, const char*) {
                        errno = EXDEV;
                        return -1;
                    }).has_value());
        EXPECT_EQ(treeOf(from), before);
        EXPECT_FALSE(fs::exists(to));
    }
    ::chmod(to.parent_path().c_str(), 0700);
}

TEST(StoreDocuments, loadIsAbsentForAnythingUnreadable) {
    TempDir t;
    const Store store{t.path};
    writeText(t.path / "empty.json", "");
    writeText(t.path / "garbage.json", "{not json");
    writeText(t.path / "wrong.json", R"({"directory":"Default"})");
    fs::create_directory(t.path / "folder.json");
    for (const char* name : {"missing.json", "empty.json", "garbage.json", "wrong.json", "folder.json"})
        EXPECT_EQ(store.load<BrowserProfile>(name), std::nullopt) << name;
    writeText(t.path / "ok.json", R"( {"name":"Me","directory":"Default","extra":1} )");
    EXPECT_EQ(store.load<BrowserProfile>("ok.json"), (BrowserProfile{"Default", "Me"}));
}

TEST(StoreDocuments, readsOnlyRegularFilesOfBoundedSizeAndSaysWhy) {
    TempDir t;
    const Store store{t.path};
    writeText(t.path / "target.json", "{}");
    fs::create_symlink("/dev/zero", t.path / "zero.json");
    fs::create_symlink(t.path / "target.json", t.path / "link.json");
    ASSERT_EQ(::mkfifo((t.path / "pipe.json").c_str(), 0600), 0);
    writeText(t.path / "huge.json", "{}");
    fs::resize_file(t.path / "huge.json", 300 << 20); // sparse: no time or disk spent
    struct Case {
        const char* name;
        std::optional<std::size_t> size; // absent: refused
        std::string error;
    };
    const Case cases[] = {
        {"zero.json", std::nullopt, "is a symbolic link"},
        {"link.json", std::nullopt, "is a symbolic link"},
        {"pipe.json", std::nullopt, "is not a regular file"},
        {"huge.json", std::nullopt, "is larger than 64 MB"},
        {"target.json", 2, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto bytes = store.readAll(c.name, &error);
        EXPECT_EQ(bytes ? std::optional(bytes->size()) : std::nullopt, c.size) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // The logs neither wait on a pipe nor write into one, and leave the pipe and the link alone.
    EXPECT_TRUE(store.lines<ClosedTab>("pipe.json").empty());
    EXPECT_THROW(store.appendLines(std::vector{closed(1)}, "pipe.json"), fs::filesystem_error);
    EXPECT_THROW(store.appendLines(std::vector{closed(1)}, "link.json"), fs::filesystem_error);
    EXPECT_THROW(store.rewriteLines<ClosedTab>("pipe.json", [](const ClosedTab&) { return false; }),
                 fs::filesystem_error);
    EXPECT_EQ(fs::symlink_status(t.path / "pipe.json").type(), fs::file_type::fifo);
    EXPECT_EQ(fileText(t.path / "target.json"), "{}");
}

// Every reader of a log opens it the one checked way: nothing waits on a pipe or reads a device or an
// endless line; the rewrite says why it refused, and nothing is written.
TEST(StoreLogs, everyReaderRefusesWhatIsNoLog) {
    TempDir t;
    const Store store{t.path};
    const std::string line =
        Store::encode(
            RunRecord{.id = newUuid(), .at = dateFromSeconds(5000), .mode = RunMode::live, .actions = {}}) +
        "\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string reason;
    };
    const Case cases[] = {
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a symbolic link"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
        {"past the size bound",
         [&](const fs::path& p) {
             writeText(p, line);
             fs::resize_file(p, Store::maxLogSize + 1);
         },
         "is larger than 256 MB"},
        // Zeros without a line end after a whole first line: the last line runs past the bound.
        {"an endless last line",
         [&](const fs::path& p) {
             writeText(p, line);
             fs::resize_file(p, Store::maxLineSize + line.size() + 1);
         },
         "has a line longer than 64 MB"},
        {"an endless first line",
         [&](const fs::path& p) {
             writeText(p, "");
             fs::resize_file(p, Store::maxLineSize + 1);
             std::ofstream(p, std::ios::app) << "\n" << line;
         },
         "has a line longer than 64 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(t.path / runLogFile);
        c.plant(t.path / runLogFile);
        const auto before = fs::symlink_status(t.path / runLogFile).type();
        const auto size = before == fs::file_type::regular ? fs::file_size(t.path / runLogFile) : 0;
        // What can be read before the bound is met stands; nothing past it.
        EXPECT_LE(store.runs(dateFromSeconds(0)).size(), 1u);
        EXPECT_TRUE(store.lines<ClosedTab>(runLogFile).empty());
        try {
            store.prune(dateFromSeconds(0));
            ADD_FAILURE() << "not refused";
        } catch (const Store::RefusedFile& e) {
            EXPECT_EQ(e.reason, c.reason);
        }
        EXPECT_EQ(fs::symlink_status(t.path / runLogFile).type(), before);
        if (before == fs::file_type::regular) EXPECT_EQ(fs::file_size(t.path / runLogFile), size);
    }
}

TEST(StoreDocuments, saveCreatesPrivateFolderAndWritesCompactSortedJson) {
    TempDir t;
    const Umask loose(0); // modes must not depend on the umask
    const Store store{t.path / "a" / "b" / "Sweeply"};
    const auto at = dateFromSeconds(1740816900.75); // 2025-03-01T08:15:00.75Z
    ClosedTab tab = closed(1, at);
    tab.url = "https://x.org/p?q=1";
    store.save(tab, "doc.json");

    const auto text = fileText(store.dir / "doc.json");
    EXPECT_EQ(text,
              R"({"at":"2025-03-01T08:15:00Z","browser":"com.google.Chrome",)"
              R"("id":"00000000-0000-0000-0000-000000000001","title":"t1","url":"https:\/\/x.org\/p?q=1"})");
    EXPECT_EQ(modeOf(store.dir), 0700u);
    EXPECT_EQ(modeOf(store.dir / "doc.json"), 0600u);
    const auto back = store.load<ClosedTab>("doc.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at, dateFromSeconds(1740816900)); // the fraction is dropped
    tab.at = back->at;
    EXPECT_EQ(*back, tab);

    store.save(closed(2), "doc.json"); // replaces, leaves no temporary file behind
    EXPECT_EQ(store.load<ClosedTab>("doc.json"), closed(2));
    EXPECT_EQ(std::distance(fs::directory_iterator(store.dir), fs::directory_iterator()), 1);
}

TEST(StoreDocuments, strictUmaskStillGivesOwnerAccess) {
    TempDir t;
    const Umask strict(0277);
    const Store store{t.path / "Sweeply"};
    store.appendLines(std::vector{closed(1)}, "log.jsonl");
    EXPECT_EQ(modeOf(store.dir), 0700u);
    EXPECT_EQ(modeOf(store.dir / "log.jsonl"), 0600u);
    store.appendLines(std::vector{closed(2)}, "log.jsonl");
    EXPECT_EQ(store.lines<ClosedTab>("log.jsonl").size(), 2u);
}

TEST(StoreLogs, appendWritesWholeLinesAndMendsAnOpenLastLine) {
    TempDir t;
    const Store store{t.path};
    store.appendLines(std::vector{closed(1), closed(2)}, "log.jsonl");
    EXPECT_EQ(fileText(t.path / "log.jsonl"), line(closed(1)) + line(closed(2)));

    // An interrupted append left half a line.
    writeText(t.path / "log.jsonl", line(closed(1)) + R"({"id":"trunc)");
    store.appendLines(std::vector{closed(3)}, "log.jsonl");
    EXPECT_EQ(fileText(t.path / "log.jsonl"), line(closed(1)) +
                                                  R"({"id":"trunc)"
                                                  "\n" +
                                                  line(closed(3)));
    EXPECT_EQ(store.lines<ClosedTab>("log.jsonl"), (std::vector{closed(1), closed(3)}));
}

TEST(StoreLogs, appendOfNothingCreatesOrOnlyMends) {
    TempDir t;
    const Store store{t.path};
    store.appendLines(std::vector<ClosedTab>{}, "new.jsonl");
    EXPECT_TRUE(fs::exists(t.path / "new.jsonl"));
    EXPECT_EQ(fileText(t.path / "new.jsonl"), "");
    store.appendLines(std::vector<ClosedTab>{}, "new.jsonl");
    EXPECT_EQ(fileText(t.path / "new.jsonl"), "");
    writeText(t.path / "open.jsonl", "x");
    store.appendLines(std::vector<ClosedTab>{}, "open.jsonl");
    EXPECT_EQ(fileText(t.path / "open.jsonl"), "x\n");
}

TEST(StoreLogs, linesSkipWhatDoesNotDecode) {
    TempDir t;
    const Store store{t.path};
    std::string bad = encodeRecord(closed(2));
    bad.insert(bad.find("t2"), "\xC3\x28"); // invalid UTF-8 inside a string
    writeText(t.path / "log.jsonl", "\n" + line(closed(1)) + "\n\n" + "garbage\n" + bad + "\n" +
                                        "{\"id\":1}\n" + "[1,2]\n" + encodeRecord(closed(3)) + "\r\n" +
                                        std::string(100000, '[') + "\n" + encodeRecord(closed(4)));
    EXPECT_EQ(store.lines<ClosedTab>("log.jsonl"), (std::vector{closed(1), closed(3), closed(4)}));
    EXPECT_TRUE(store.lines<ClosedTab>("missing.jsonl").empty());
}

TEST(StoreLogs, rewriteKeepsDecodedRecordsNormalised) {
    TempDir t;
    const Store store{t.path};
    const auto keepAll = [](const ClosedTab&) { return true; };
    store.rewriteLines<ClosedTab>("missing.jsonl", keepAll);
    EXPECT_FALSE(fs::exists(t.path / "missing.jsonl"));

    // Unsorted keys, an offset date and an unknown key come back in the file form.
    writeText(t.path / "log.jsonl",
              "junk\n" + line(closed(1)) +
                  R"({"url":"u","title":"x","id":"00000000-0000-0000-0000-00000000000a",)"
                  R"("browser":"b","at":"2025-03-01T09:15:00+01:00","more":true})"
                  "\n");
    store.rewriteLines<ClosedTab>("log.jsonl", keepAll);
    EXPECT_EQ(fileText(t.path / "log.jsonl"),
              line(closed(1)) + R"({"at":"2025-03-01T08:15:00Z","browser":"b",)"
                                R"("id":"00000000-0000-0000-0000-00000000000A","title":"x","url":"u"})"
                                "\n");

    store.rewriteLines<ClosedTab>("log.jsonl", [](const ClosedTab&) { return false; });
    EXPECT_TRUE(fs::exists(t.path / "log.jsonl"));
    EXPECT_EQ(fileText(t.path / "log.jsonl"), "");
}

TEST(StoreFailures, writesRaiseAndLeaveOldFilesIntact) {
    TempDir t;
    const Store store{t.path};
    store.appendLines(std::vector{closed(1)}, "log.jsonl");
    const auto before = fileText(t.path / "log.jsonl");

    RunRecord run{.id = "00000000-0000-0000-0000-000000000000", .mode = RunMode::live};
    run.actions.push_back(ActionResult{.action = Action{.minIdle = std::nan("")}, .result = "done"});
    EXPECT_THROW(store.save(run, "log.jsonl"), JsonEncodeError);
    EXPECT_THROW(store.appendLines(std::vector{run}, "log.jsonl"), JsonEncodeError);
    EXPECT_EQ(fileText(t.path / "log.jsonl"), before);

    // A folder that cannot be created: its parent is a file.
    writeText(t.path / "file", "x");
    const Store underFile{t.path / "file" / "Sweeply"};
    EXPECT_THROW(underFile.save(closed(1), "a.json"), fs::filesystem_error);
    EXPECT_THROW(underFile.appendLines(std::vector{closed(1)}, "a.jsonl"), fs::filesystem_error);
    EXPECT_EQ(underFile.load<ClosedTab>("a.json"), std::nullopt);
    EXPECT_TRUE(underFile.lines<ClosedTab>("a.jsonl").empty());

    // The target is a folder: the rename fails and the temporary file goes.
    fs::create_directory(t.path / "taken.json");
    EXPECT_THROW(store.save(closed(1), "taken.json"), fs::filesystem_error);
    EXPECT_THROW(store.rewriteLines<ClosedTab>("taken.json", [](const ClosedTab&) { return true; }),
                 fs::filesystem_error);
    EXPECT_THROW(store.appendLines(std::vector{closed(1)}, "taken.json"), fs::filesystem_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 3);
}

TEST(StoreFailures, readOnlyFolder) {
    // /proc/self refuses new files even to root, unlike a folder with its write bits cleared.
    const Store store{"/proc/self"};
    EXPECT_THROW(store.save(closed(1), "sweeply.json"), fs::filesystem_error);
    EXPECT_THROW(store.appendLines(std::vector{closed(1)}, "sweeply.jsonl"), fs::filesystem_error);
    EXPECT_THROW(store.rewriteLines<ClosedTab>("status", [](const ClosedTab&) { return true; }),
                 fs::filesystem_error);
    EXPECT_EQ(store.load<ClosedTab>("status"), std::nullopt);
    EXPECT_TRUE(store.lines<ClosedTab>("status").empty());
    EXPECT_FALSE(fileText("/proc/self/status").empty());
}

TEST(StoreDocuments, missingParentsAre0755WhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        TempDir t;
        const Umask umask(mask);
        const Store store{t.path / "a" / "b" / "Sweeply"};
        store.save(closed(1), "doc.json");
        EXPECT_EQ(modeOf(t.path / "a"), 0755u) << mask;
        EXPECT_EQ(modeOf(t.path / "a" / "b"), 0755u) << mask;
        EXPECT_EQ(modeOf(store.dir), 0700u) << mask;
        EXPECT_EQ(modeOf(store.dir / "doc.json"), 0600u) << mask;
    }
}

TEST(StoreTemporaries, leftoversOfKilledSavesGoWhenTheFolderIsOpened) {
    TempDir t;
    const fs::path dir = t.path / "Sweeply";
    fs::create_directory(dir);
    // Left by saves killed part-way: nobody holds them.
    writeText(dir / ".activity.json.Ab12Cd", std::string(1 << 20, 'x'));
    writeText(dir / ".runs.jsonl.zzzzzz", "{\"partial");
    // A save in progress elsewhere holds its file locked.
    writeText(dir / ".config.json.Qw12Er", "{");
    const int live = ::open((dir / ".config.json.Qw12Er").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Not temporary files of the store.
    const char* others[] = {".hidden", "activity.json.Ab12Cd", ".x.json.ab-12c", ".x.json.ABCDEFG"};
    for (const char* name : others) writeText(dir / name, "keep");
    fs::create_directory(dir / ".d.json.ABCDEF");

    const Store store{dir};
    EXPECT_TRUE(store.load<ClosedTab>("doc.json") == std::nullopt); // reading alone changes nothing
    EXPECT_TRUE(fs::exists(dir / ".runs.jsonl.zzzzzz"));
    store.save(closed(1), "doc.json");
    ::close(live);

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".config.json.Qw12Er", ".hidden", "activity.json.Ab12Cd",
                                           ".x.json.ab-12c", ".x.json.ABCDEFG", ".d.json.ABCDEF", "doc.json"}));
}

TEST(StoreWriter, writesInOrderAndTheLatestQueuedValueWins) {
    TempDir t;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex m;
    std::vector<std::string> produced;
    const auto note = [&](const std::string& what) {
        std::lock_guard hold(m);
        produced.push_back(what);
    };
    {
        StoreWriter writer(Store{t.path});
        // The first save holds the writer, so the next ones queue up behind it.
        writer.save("a.json", [&] {
            released.wait();
            note("a1");
            return std::string("1");
        });
        writer.save("b.json", [&] { note("b1"); return std::string("b1"); });
        writer.save("c.json", [&] { note("c1"); return std::string("c1"); });
        writer.save("b.json", [&] { note("b2"); return std::string("b2"); });
        writer.saveValue(ClosedTab(closed(3)), "tab.json");
        release.set_value();
        writer.wait();
        EXPECT_EQ(fileText(t.path / "b.json"), "b2");
        EXPECT_EQ(fileText(t.path / "tab.json"), encodeRecord(closed(3)));
        // Dropping the writer writes what is still queued.
        writer.save("last.json", [] { return std::string("x"); });
    }
    EXPECT_EQ(fileText(t.path / "last.json"), "x");
    // "b" keeps its first place in the queue; its older value is never produced.
    const std::vector<std::string> expected = {"a1", "b2", "c1"};
    EXPECT_EQ(produced, expected);
}

TEST(StoreWriter, aFailedSaveLeavesTheOldFileAndLaterSavesStillLand) {
    TempDir t;
    writeText(t.path / "doc.json", "old");
    StoreWriter writer(Store{t.path});
    writer.save("doc.json", []() -> std::string { throw JsonEncodeError("not representable"); });
    writer.save("sub/none.json", [] { return std::string("x"); }); // the folder is missing: raises
    writer.save("next.json", [] { return std::string("new"); });
    writer.wait();
    EXPECT_EQ(fileText(t.path / "doc.json"), "old");
    EXPECT_FALSE(fs::exists(t.path / "sub"));
    EXPECT_EQ(fileText(t.path / "next.json"), "new");
}

TEST(StoreLogs, rewriteLeavesTheFileAloneUnlessALineGoes) {
    TempDir t;
    const Store store{t.path};
    const auto inode = [&] {
        struct stat st {};
        ::stat((t.path / "log.jsonl").c_str(), &st);
        return st.st_ino;
    };
    // Long titles put lines across the reader's 64 KiB blocks; the last line has no end.
    auto big = closed(2);
    big.title = std::string(150000, 'x');
    const std::string early = line(closed(1, dateFromSeconds(1000)));
    std::string last = line(closed(3));
    last.pop_back();
    const std::string original = line(closed(0)) + "\n" + line(big) + early + line(closed(4)) + last;
    struct Case {
        const char* what;
        std::function<bool(const ClosedTab&)> keep;
        std::string expected; // empty: untouched
    };
    const std::vector<Case> cases = {
        {"everything stays", [](const ClosedTab&) { return true; }, ""},
        {"an early record goes", [](const ClosedTab& r) { return r.at > dateFromSeconds(1000); },
         line(closed(0)) + line(big) + line(closed(4)) + line(closed(3))},
        {"the long line goes", [](const ClosedTab& r) { return r.title.size() < 10; },
         line(closed(0)) + early + line(closed(4)) + line(closed(3))},
        {"the first line goes", [](const ClosedTab& r) { return r.title != "t0"; },
         line(big) + early + line(closed(4)) + line(closed(3))},
    };
    for (const auto& c : cases) {
        writeText(t.path / "log.jsonl", original);
        const auto before = inode();
        store.rewriteLines<ClosedTab>("log.jsonl", c.keep);
        if (c.expected.empty()) {
            EXPECT_EQ(inode(), before) << c.what;
            EXPECT_EQ(fileText(t.path / "log.jsonl"), original) << c.what;
        } else {
            EXPECT_EQ(fileText(t.path / "log.jsonl"), c.expected) << c.what;
        }
    }
    writeText(t.path / "log.jsonl", original);
    EXPECT_EQ(store.lines<ClosedTab>("log.jsonl").size(), 5u);
}
