#pragma once
// Reopening closed tabs in the browser (and Chrome profile) they came from. Browsers are started
// with an argument vector only; an address reaches it as the absolute string of a parsed http or
// https URL, so a logged value can never become a browser switch.
#include <QUrl>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Model/BrowserProfiles.hpp"
#include "Model/RunLog.hpp"

namespace sweeply {

// What reopening needs of the desktop; tests record the launches.
struct ReopenWorkspace {
    // The installed program of a browser id, as an absolute path; absent when it is not installed.
    std::function<std::optional<std::string>(const std::string& browser)> application;
    // The program that opens https addresses by default; absent when none is set.
    std::function<std::optional<std::string>()> defaultBrowser;
    // The profiles the browser's "Local State" lists, directory -> name; empty when it lists none.
    std::function<BrowserProfiles::Names(const std::string& browser)> knownProfiles;
    // Starts the program detached with exactly these arguments; false when it could not be started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> launch;

    // Desktop entries, mimeapps.list and the browsers' own "Local State" files under `home`.
    static ReopenWorkspace desktop(const std::string& home);
};

namespace BrowserTabsSection {

// The browsers whose tabs carry a Chrome profile.
const std::set<std::string>& profileBrowsers();
// The address to reopen, or absent when the entry cannot be reopened.
std::optional<QUrl> webURL(const ClosedTab&);
// The arguments of one Chrome launch, or absent when each address is to be opened on its own.
std::optional<std::vector<std::string>> launchPlan(const std::vector<std::string>& urls,
                                                   const std::optional<BrowserProfile>& profile,
                                                   const BrowserProfiles::Names& known, bool newWindow);
// Opens the reopenable entries; how many addresses a browser was started with.
int handOver(const std::vector<ClosedTab>& tabs, bool newWindow, const ReopenWorkspace&);

} // namespace BrowserTabsSection

namespace ClosedTabsSection {

// The groups in which picked tabs are reopened: a closed window's tabs together, in list order.
std::vector<std::vector<ClosedTab>> batches(const std::vector<ClosedTab>& tabs);

// The toast text of a reopening.
struct Report {
    std::string text;
    bool failed = false;
    bool operator==(const Report&) const = default;
};
// The bulk Restore of picks given newest first.
Report restore(const std::vector<ClosedTab>& picks, const ReopenWorkspace&);
Report restoreWindow(const std::vector<ClosedTab>& tabs, const ReopenWorkspace&);
Report restoreTab(const ClosedTab& tab, const ReopenWorkspace&);

} // namespace ClosedTabsSection

namespace Reopen {
// The desktop-entry ids of the programs standing in for a browser id, most specific first.
std::vector<std::string> programIDs(const std::string& browser);
// The folder under the user's configuration folder holding a Chromium-family program's "Local State".
std::optional<std::string> profileFolder(const std::string& entryID);
// The desktop ids a mimeapps.list names as the default handler of `mime`, in its order.
std::vector<std::string> defaultHandlers(const std::string& mimeappsList, const std::string& mime);
} // namespace Reopen

} // namespace sweeply
