#include "App/MacActions.hpp"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "Browser/BrowserReader.hpp"
#include "Browser/TabCloser.hpp"
#include "Disk/DiskEnvironment.hpp"
#include "Disk/DiskPaths.hpp"
#include "Disk/DiskScanner.hpp"
#include "FileRemoval.hpp"
#include "Kit/OpenFiles.hpp"
#include "Model/ToolLocator.hpp"
#include "ProcessHandle.hpp"
#include "ProcessTable.hpp"
#include "Records/Actions.hpp"
#include "WindowCloser.hpp"

namespace sweeply {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (path.find('\0') != std::string::npos || !::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::optional<Date> modified(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    return Date(duration_cast<Date::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

bool waitEnded(const ProcessHandle& handle, double seconds, double poll) {
    using clock = std::chrono::steady_clock;
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < deadline) {
        if (handle.ended()) return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(poll));
    }
    return handle.ended();
}

// Disk jobs run one after another in the order they were handed in, app-wide.
class CleanQueue {
  public:
    template <class F> auto run(F&& work) {
        std::unique_lock lock(mutex_);
        const auto ticket = next_++;
        cond_.wait(lock, [&] { return serving_ == ticket; });
        lock.unlock();
        struct Done {
            CleanQueue& q;
            ~Done() {
                std::lock_guard l(q.mutex_);
                ++q.serving_;
                q.cond_.notify_all();
            }
        } done{*this};
        return work();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::uint64_t next_ = 0, serving_ = 0;
};

CleanQueue& cleanQueue() {
    static CleanQueue queue;
    return queue;
}

// The blocks an item occupies, a folder's own included: what removing it gives back.
std::int64_t onDisk(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) return 0;
    return DiskScanner::size(path) + (S_ISDIR(st.st_mode) ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0);
}

// One line of the cleanup's journal, appended whole; a failure to write only loses the recovery.
void journal(const std::string& file, const std::optional<DiskRule>& rule, std::int64_t bytes, bool item) {
    if (file.empty()) return;
    const std::string line = nlohmann::json{{"rule", rule ? std::string(toRaw(*rule)) : std::string()},
                                            {"bytes", bytes},
                                            {"item", item}}
                                 .dump() +
                             "\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

MacActions::MacActions(DiskRunControl& control, Deps deps) : control_(control), deps_(std::move(deps)) {}

void MacActions::sleep(double seconds) const {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::optional<std::string> MacActions::pathOf(std::int32_t pid) const {
    if (!deps_.procs || pid <= 0) return std::nullopt;
    auto path = deps_.procs->executable(pid);
    if (path.empty()) return std::nullopt;
    return path;
}

std::uint64_t MacActions::residentOfTree(std::int32_t pid) const {
    if (!deps_.procs || pid <= 0) return 0;
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    std::map<std::int32_t, std::uint64_t> rss;
    for (const auto p : deps_.procs->pids())
        if (const auto s = deps_.procs->stat(p)) {
            children[s->ppid].push_back(p);
            rss[p] = s->rss;
        }
    if (!rss.contains(pid)) return 0;
    std::uint64_t sum = 0;
    std::set<std::int32_t> seen;
    std::vector<std::int32_t> todo{pid};
    while (!todo.empty()) {
        const auto p = todo.back();
        todo.pop_back();
        if (!seen.insert(p).second) continue;
        sum += rss[p];
        for (const auto c : children[p]) todo.push_back(c);
    }
    return sum;
}

bool MacActions::restarted(const Action& action) const {
    if (!action.started || !deps_.procs) return false;
    const auto stat = deps_.procs->stat(action.pid);
    if (!stat || !stat->started) return false;
    return std::abs(secondsBetween(*action.started, *stat->started)) > 0.001;
}

// ---- windows and apps

std::set<std::uint32_t> MacActions::promptIDs(std::int32_t pid) const {
    std::set<std::uint32_t> out;
    const auto windows = deps_.windows ? deps_.windows->windowsOf(pid) : std::nullopt;
    if (!windows) return out;
    for (const auto& w : *windows)
        if (w.dialog) out.insert(w.id);
    return out;
}

bool MacActions::cancelNewPrompts(std::int32_t pid, const std::set<std::uint32_t>& before,
                                  std::optional<std::uint32_t> except) const {
    const auto windows = deps_.windows ? deps_.windows->windowsOf(pid) : std::nullopt;
    if (!windows) return false;
    bool found = false;
    for (const auto& w : *windows) {
        if (before.contains(w.id) || w.id == except) continue;
        // A dialog of the spared window counts as its sheet; other new dialogs count when modal.
        const bool sheetOfExcept = except && w.transientFor == except;
        if (!w.dialog || (!w.modal && !sheetOfExcept && !w.transientFor)) continue;
        found = true;
        // Closing a dialog is its cancel.
        deps_.windows->requestClose(w.id);
    }
    return found;
}

void MacActions::focusBack(std::optional<std::uint32_t> window, std::int32_t pid,
                           const std::set<std::uint32_t>& promptsBefore) const {
    auto* wm = deps_.windows;
    if (!wm || !window) return;
    using clock = std::chrono::steady_clock;
    const auto bound =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(deps_.waits.settle));
    // The manager hands the focus on as the question goes; taken back before that, it would be lost again.
    for (const auto end = clock::now() + bound; clock::now() < end; sleep(deps_.waits.poll)) {
        const auto prompts = promptIDs(pid);
        if (std::includes(promptsBefore.begin(), promptsBefore.end(), prompts.begin(), prompts.end())) break;
    }
    for (const auto end = clock::now() + bound;; sleep(deps_.waits.poll)) {
        const auto now = wm->focused();
        if (now && now->window == window) return;
        // The user has gone on to another window meanwhile: that is where they are now.
        if (now && now->pid != pid) return;
        if (clock::now() >= end) return;
        wm->activate(*window);
    }
}

Outcome MacActions::closeWindow(const Action& action) {
    const auto now = pathOf(action.pid);
    if (!action.path || !now || *now != *action.path || !action.windowID)
        return Outcome::skipped("app changed or gone");
    if (restarted(action)) return Outcome::skipped("process changed");
    const auto id = *action.windowID;
    auto* wm = deps_.windows;
    const auto windows = wm ? wm->windowsOf(action.pid) : std::nullopt;
    const auto findIn = [&](const std::vector<ManagedWindow>& list) {
        return std::find_if(list.begin(), list.end(), [&](const ManagedWindow& w) { return w.id == id; }) !=
               list.end();
    };
    const auto sheetsIn = [&](const std::vector<ManagedWindow>& list) {
        std::vector<std::uint32_t> out;
        for (const auto& w : list)
            if (w.transientFor == id) out.push_back(w.id);
        return out;
    };
    if (!windows || !findIn(*windows)) return Outcome::skipped("window gone, or on another workspace");
    const auto focus = wm->focused();
    if (focus && focus->window == id) return Outcome::skipped("in use");
    // Where the user is, for when the app answers with a question that takes the focus.
    const auto userWindow = focus && focus->pid != action.pid ? focus->window : std::nullopt;
    if (!sheetsIn(*windows).empty()) return Outcome::skipped("a sheet is open");
    if (!wm->canClose()) return Outcome::failed("no close button");
    const auto before = promptIDs(action.pid);
    // A closed window frees what its process gives back, all of it when the process ends with it.
    const auto held = residentOfTree(action.pid);
    if (!wm->requestClose(id)) return Outcome::failed("no close button");
    sleep(deps_.waits.settle);
    const auto freed = [&] {
        auto o = Outcome::done();
        const auto left = residentOfTree(action.pid);
        o.memory = held > left ? held - left : 0;
        return o;
    };

    const auto after = wm->windowsOf(action.pid);
    const bool there = after && findIn(*after);
    const auto sheets = after ? sheetsIn(*after) : std::vector<std::uint32_t>{};
    if (!there) {
        const auto shown = wm->shown(id);
        if (!shown) return Outcome::failed("could not confirm the close");
        if (!*shown) return freed();
    }
    if (!there || sheets.empty()) {
        if (!cancelNewPrompts(action.pid, before, id)) return Outcome::failed("the window did not close");
        focusBack(userWindow, action.pid, before);
        return Outcome::needsYou("asked to confirm closing");
    }
    wm->requestClose(sheets.front());
    sleep(deps_.waits.sheet);
    focusBack(userWindow, action.pid, before);
    const auto last = wm->windowsOf(action.pid);
    const bool stillThere = last && findIn(*last);
    if (!stillThere || !sheetsIn(*last).empty()) return Outcome::needsYou("save sheet left open");
    return Outcome::needsYou("has unsaved changes");
}

Outcome MacActions::quitApp(const Action& action) {
    // Pinned before the checks, so that a request never reaches a later process under the same pid.
    auto handle = ProcessHandle::open(action.pid);
    const auto now = pathOf(action.pid);
    if (!action.path || !now || *now != *action.path || !handle)
        return Outcome::skipped("app changed or gone");
    if (restarted(action)) return Outcome::skipped("process changed");
    auto* wm = deps_.windows;
    const auto before = promptIDs(action.pid);
    const auto focus = wm ? wm->focused() : std::nullopt;
    if (action.quitNow != true && focus && focus->pid == action.pid) return Outcome::skipped("in use");
    // Where the user is, for when the app answers with a question that takes the focus.
    const auto userWindow = focus && focus->pid != action.pid ? focus->window : std::nullopt;

    // An app that shows windows is asked through them, so it can ask to save; only an app without any
    // window gets the terminate signal.
    const auto windows = wm ? wm->windowsOf(action.pid) : std::nullopt;
    if (windows && !windows->empty()) {
        bool asked = wm->canClose();
        for (const auto& w : *windows)
            if (asked && !w.dialog) asked = wm->requestClose(w.id) && asked;
        if (!asked) return Outcome::failed("the app refused to quit");
    } else if (handle->signal(SIGTERM) != 0) {
        return Outcome::failed("the app refused to quit");
    }
    if (waitEnded(*handle, deps_.waits.quit, deps_.waits.poll)) return Outcome::undoable(action.path);
    if (cancelNewPrompts(action.pid, before, std::nullopt)) {
        focusBack(userWindow, action.pid, before);
        return Outcome::needsYou("did not quit; it asked to save or confirm");
    }
    return Outcome::needsYou("did not quit within 10 s");
}

// ---- processes

Outcome MacActions::stopProcess(const Action& action) {
    int openError = 0;
    auto handle = ProcessHandle::open(action.pid, &openError);
    const auto now = pathOf(action.pid);
    if (!action.path || !now || *now != *action.path) return Outcome::skipped("process changed or gone");
    if (restarted(action)) return Outcome::skipped("process changed");

    int sig = SIGTERM;
    if (action.rule == Rule::session) {
        sig = SIGHUP;
        if (action.tty && action.minIdle) {
            const auto used = deps_.procs ? deps_.procs->terminalLastUsed(*action.tty) : std::nullopt;
            if (!used) return Outcome::skipped("terminal state unknown");
            const double idle = secondsBetween(Date(std::chrono::seconds(*used)), deps_.clean.now());
            if (!(*action.minIdle <= idle)) return Outcome::skipped("terminal used since the plan");
        }
    }
    if (!handle) return Outcome::failed(std::strerror(openError));
    if (const int e = handle->signal(sig)) return Outcome::failed(std::strerror(e));
    if (waitEnded(*handle, deps_.waits.quit, deps_.waits.poll)) return Outcome::done();

    const auto later = pathOf(action.pid);
    if (!later || *later != *action.path) return Outcome::done();
    if (restarted(action)) return Outcome::skipped("process changed");
    handle->signal(SIGKILL);
    if (waitEnded(*handle, deps_.waits.kill, deps_.waits.poll)) return Outcome::done();
    return Outcome::failed("still running after SIGKILL");
}

// ---- browser tabs and windows

namespace {
std::optional<std::string> runScript(BrowserScripts* browser, const std::string& script) {
    if (!browser) return std::nullopt;
    return browser->run(script, 5);
}
} // namespace

Outcome MacActions::closeTab(const Action& action) {
    const auto now = pathOf(action.pid);
    if (!action.tab || !action.path || !now || *now != *action.path)
        return Outcome::skipped("browser changed or gone");
    if (restarted(action)) return Outcome::skipped("browser restarted");
    const auto script =
        deps_.browser ? deps_.browser->closeScript(*action.tab, action.closeShown == true) : std::nullopt;
    if (!script) return Outcome::skipped("tab id unknown");
    const auto reply = runScript(deps_.browser, *script);
    if (reply == "closed") return Outcome::done();
    if (reply == "active") return Outcome::skipped("shown");
    if (reply == "asked") return Outcome::needsYou("page asked before closing");
    if (reply == "gone") return Outcome::skipped("tab gone");
    return Outcome::failed("the browser did not answer");
}

Outcome MacActions::closeBrowserWindow(const Action& action) {
    const auto now = pathOf(action.pid);
    if (!action.tab || !action.windowTabs || !action.path || !now || *now != *action.path)
        return Outcome::skipped("browser changed or gone");
    if (restarted(action)) return Outcome::skipped("browser restarted");
    std::vector<std::string> urls;
    for (const auto& t : *action.windowTabs) urls.push_back(t.url);
    const auto reply =
        deps_.browser ? runScript(deps_.browser, deps_.browser->closeWindowScript(action.tab->browser,
                                                                                  action.tab->windowID, urls))
                      : std::nullopt;
    if (reply == "closed") return Outcome::done();
    if (reply == "shown") return Outcome::skipped("in use");
    if (reply == "changed") return Outcome::skipped("window changed since the plan");
    if (reply == "asked") return Outcome::needsYou("asked before closing the window");
    if (reply == "gone") return Outcome::skipped("window gone");
    return Outcome::failed("the browser did not answer");
}

// ---- disk cleanups

Outcome MacActions::cleanDisk(const Action& action) {
    return cleanQueue().run([&] { return runClean(action); });
}

std::string MacActions::tail(std::string_view text) {
    const auto s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == 0x85 || u == 0x2028 || u == 0x2029) {
            if (!line.isEmpty()) lines << line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) lines << line;
    const auto one = lines.join(' ').trimmed().toUcs4();
    const auto* chars = reinterpret_cast<const char32_t*>(one.data());
    QString out;
    if (one.size() > 300)
        out = QString(QChar(0x2026)) + QString::fromUcs4(chars + one.size() - 300, 300);
    else
        out = QString::fromUcs4(chars, one.size());
    const auto bytes = out.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

Outcome MacActions::runClean(const Action& action) {
    if (!action.disk) return Outcome::skipped("nothing to clean");
    const auto& job = *action.disk;
    if (!control_.proceed()) return Outcome::stopped();
    const auto report = control_.report();
    if (job.rule) report(DiskProgress::started(std::string(toRaw(*job.rule))));

    const auto& env = deps_.clean;
    const auto running = env.runningBundleIDs ? env.runningBundleIDs() : std::set<std::string>{};
    const std::string home = env.home;
    const Date start = env.now();
    const Date cutoff30 = addSeconds(start, -2'592'000);
    const bool toTrash = !job.rule || job.trash || *job.rule == DiskRule::downloads;
    const auto trashDir = env.trashDir.empty() ? FileRemoval::trashDir(home) : env.trashDir;

    std::map<std::string, std::set<std::string>> openFiles;
    std::map<std::string, std::optional<Date>> newest;
    std::optional<std::optional<std::string>> git;
    std::int64_t removed = 0, freed = 0, gone = 0, leftAlone = 0, failed = 0, ran = 0, succeeded = 0;
    bool stopped = false;
    std::optional<std::string> first;
    std::vector<std::string> lines;

    // Notes are stored as UTF-8 text: a name with other bytes or a line break is escaped, so that it
    // still names its file.
    const auto display = [&](const std::string& path) {
        if (!home.empty() && startsWith(path, home + "/"))
            return DiskPaths::printable("~" + path.substr(home.size()));
        return DiskPaths::printable(path);
    };
    const auto openUnder = [&](const std::string& root) -> const std::set<std::string>& {
        auto it = openFiles.find(root);
        if (it == openFiles.end()) {
            const auto prefix = realPath(root).value_or(root) + "/";
            it = openFiles
                     .emplace(root, env.openFilesUnder ? env.openFilesUnder(prefix) : std::set<std::string>{})
                     .first;
        }
        return it->second;
    };
    const auto newestOf = [&](const std::string& dir) {
        auto it = newest.find(dir);
        if (it == newest.end())
            it = newest.emplace(dir, env.newestSource ? env.newestSource(dir, cutoff30) : std::nullopt).first;
        return it->second;
    };
    const auto gitPath = [&] {
        if (!git) git = env.findGit ? env.findGit() : ToolLocator::find("git", home);
        return *git;
    };

    for (const auto& item : job.items) {
        if (!control_.proceed()) {
            stopped = true;
            break;
        }
        if (!job.rule) report(DiskProgress::started(item.path));
        bool removedThis = false;
        std::int64_t itemBytes = 0;
        const auto leave = [&](const char* reason) {
            ++leftAlone;
            if (!first) first = display(item.path) + ": " + reason;
        };
        [&] {
            struct stat st {};
            if (item.path.find('\0') != std::string::npos || ::lstat(item.path.c_str(), &st) != 0) {
                const int e = item.path.find('\0') != std::string::npos ? EINVAL : errno;
                if (e == ENOENT) {
                    ++gone;
                } else {
                    ++failed;
                    if (!first) first = display(item.path) + ": " + std::strerror(e);
                }
                return;
            }
            const auto parent = parentOf(item.path);
            const auto realParent = realPath(parent);
            const auto checked = realParent.value_or(parent) + "/" + lastComponent(item.path);

            const auto& open = openUnder(item.root);
            bool inUse = std::any_of(open.begin(), open.end(), [&](const std::string& f) {
                return f == checked || startsWith(f, checked + "/");
            });
            if (!inUse && job.rule == DiskRule::caches && parent != item.root) {
                const auto folder = realParent.value_or(parent) + "/";
                inUse = std::any_of(open.begin(), open.end(),
                                    [&](const auto& f) { return startsWith(f, folder); }) ||
                        running.contains(lastComponent(parent));
            }
            if (inUse) return leave("in use");

            if (job.rule == DiskRule::derivedData) {
                auto latest = modified(item.path);
                if (DIR* d = ::opendir(item.path.c_str())) {
                    while (auto* e = ::readdir(d)) {
                        const std::string n = e->d_name;
                        if (n == "." || n == "..") continue;
                        if (auto m = modified(item.path + "/" + n); m && (!latest || *m > *latest))
                            latest = m;
                    }
                    ::closedir(d);
                }
                if (latest && *latest >= addSeconds(env.now(), -604'800)) return leave("used since the scan");
            }
            if (job.rule == DiskRule::builds) {
                if (const auto n = newestOf(item.project.value_or(item.root)); n && *n >= cutoff30)
                    return leave("project used since the scan");
            }
            if (item.gitRepo || job.rule == DiskRule::builds) {
                const auto project = item.gitRepo.value_or(item.root);
                const auto runner = [&](const std::vector<std::string>& args) -> std::optional<ShellResult> {
                    if (args.empty() || !env.run) return std::nullopt;
                    return env.run(args, ToolLocator::environment(args.front(), home), 30);
                };
                const bool ok =
                    env.removableBuild && env.inGit &&
                    env.removableBuild(item.path, project, env.inGit(item.root), gitPath(), runner);
                if (!ok) return leave("tracked by git or holds a repo");
            }
            if (!DiskPaths::inside(item.path, item.root)) return leave("outside the rule's folder");

            // What the removal really frees: the item's blocks now, less whatever a failed removal left.
            const auto before = onDisk(item.path);
            const int e = toTrash ? FileRemoval::trash(item.path, item.root, trashDir, env.now())
                                  : FileRemoval::remove(item.path, item.root);
            itemBytes = std::max<std::int64_t>(0, before - (e == 0 ? 0 : onDisk(item.path)));
            freed += itemBytes;
            if (e == 0) {
                ++removed;
                removedThis = true;
                journal(env.journal, job.rule, itemBytes, true);
                // A trashed item's record goes with it, or the Trash lists an entry it no longer holds.
                if (job.rule == DiskRule::trash && parent == item.root) {
                    const auto info = parentOf(item.root) + "/info";
                    FileRemoval::remove(info + "/" + lastComponent(item.path) + ".trashinfo", info);
                }
            } else {
                ++failed;
                if (!first) first = display(item.path) + ": " + std::strerror(e);
            }
        }();
        if (!job.rule) report(DiskProgress::finished(item.path, removedThis, itemBytes, toTrash, false));
    }

    // A command's effect is measured on the folder it empties, since the scan's figure is only a guess.
    const auto folders = DiskEnvironment::folders(home);
    bool measured = !job.items.empty();
    for (const auto& command : job.commands) {
        if (stopped || !control_.proceed()) {
            stopped = true;
            break;
        }
        if (command.empty()) continue;
        ++ran;
        const auto name = lastComponent(command.front());
        const auto folder = DiskScanner::commandFolder(command, folders);
        const std::int64_t before = folder ? DiskScanner::size(*folder) : 0;
        const auto r =
            env.run ? env.run(command, ToolLocator::environment(command.front(), home), 300) : std::nullopt;
        std::int64_t lost = 0;
        if (folder) {
            lost = std::max<std::int64_t>(0, before - DiskScanner::size(*folder));
            freed += lost;
            measured = true;
        }
        if (r && !r->timedOut && r->status == 0) journal(env.journal, job.rule, lost, false);
        if (!r) {
            lines.push_back(name + ": did not start");
        } else if (r->timedOut) {
            lines.push_back(name + ": ran past 5 min \u2014 " + tail(r->err + r->out));
        } else if (r->status != 0) {
            lines.push_back(name + ": exit " + std::to_string(r->status) + " " + tail(r->err + r->out));
        } else {
            lines.push_back(name + ": " + tail(r->out.empty() ? r->err : r->out));
            ++succeeded;
        }
    }

    std::vector<std::string> parts;
    if (stopped) parts.push_back("stopped");
    if (!job.items.empty())
        parts.push_back(std::to_string(removed) + " of " + std::to_string(job.items.size()) + " " +
                        (toTrash ? "moved to the Trash" : "removed"));
    if (gone > 0) parts.push_back(std::to_string(gone) + " already gone");
    if (leftAlone > 0)
        parts.push_back(
            std::to_string(leftAlone) +
            " left alone (in use, used since the scan, outside the rule's folder, or tracked by git)");
    if (failed > 0) parts.push_back(std::to_string(failed) + " could not be removed");
    if (first) parts.push_back("first: " + *first);
    parts.insert(parts.end(), lines.begin(), lines.end());
    std::string note;
    for (const auto& p : parts) note += (note.empty() ? "" : "; ") + p;

    Outcome out;
    if (stopped && removed == 0 && succeeded == 0)
        out = {"skipped: stopped", std::nullopt, note};
    else if (removed > 0 || succeeded > 0)
        out = {"done", std::nullopt, note};
    else if (ran > 0)
        out = Outcome::failed(note);
    else if (leftAlone > 0 || failed > 0)
        out = {"skipped: nothing removed", std::nullopt, note};
    else
        out = Outcome::skipped("already clean");
    if (measured) out.bytes = freed;
    if (job.rule)
        report(DiskProgress::finished(std::string(toRaw(*job.rule)), out.result == "done", freed, toTrash,
                                      stopped));
    return out;
}

namespace {
class ScriptedBrowsers final : public BrowserScripts {
  public:
    std::optional<std::string> closeScript(const BrowserTab& tab, bool evenShown) override {
        return BrowserReader::closeScript(tab, evenShown);
    }
    std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                                  const std::vector<std::string>& urls) override {
        return BrowserReader::closeWindowScript(browser, windowID, urls);
    }
    // The closer applies its own fixed limit, the one every close script gets.
    std::optional<std::string> run(const std::string& script, double) override {
        return TabCloser::shared().run(script);
    }
};
} // namespace

std::unique_ptr<BrowserScripts> liveBrowserScripts() {
    return std::make_unique<ScriptedBrowsers>();
}

CleanEnvironment liveCleanEnvironment(const std::string& home, std::shared_ptr<const ProcessTable> procs,
                                      std::function<std::set<std::string>()> runningBundleIDs) {
    CleanEnvironment env{.home = home, .trashDir = FileRemoval::trashDir(home)};
    env.runningBundleIDs = std::move(runningBundleIDs);
    env.openFilesUnder = [procs](const std::string& prefix) {
        return procs ? OpenFiles::under(*procs, prefix) : std::set<std::string>{};
    };
    env.newestSource = DiskScanner::newestSource;
    env.inGit = DiskScanner::inGit;
    env.removableBuild = DiskScanner::removableBuild;
    env.findGit = [home] { return ToolLocator::find("git", home); };
    return env;
}

} // namespace sweeply
