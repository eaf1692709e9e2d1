#pragma once
// What needs the user before anything else on the Overview pane: the permission cards, the read-only
// settings notice, the held run with Confirm and Discard, and the "Needs you" list with the processes
// that restart themselves. The texts and button outcomes are plain functions; the widgets only lay out.
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Observers.hpp"
#include "Kit/Coalesce.hpp"
#include "Shell/PermissionCard.hpp"

class QVBoxLayout;

namespace sweeply {

class Engine;
struct HeldRun;
class Toaster;
class PermissionGuideHost;
struct PaneContext;

namespace BannerTexts {
std::string readOnly(const std::string& dataDir);
// config.json could not be read at start: why, where the file went (empty: it stayed), what was kept.
std::string settingsDamaged(const std::string& reason, const std::string& copy, const std::vector<std::string>& kept);
// A log set aside at start: its name, why, where it went (empty: it stayed).
std::string logSetAside(const std::string& file, const std::string& reason, const std::string& copy);
std::string heldTitle(const HeldRun&);
// The count changes, the wording does not.
std::string heldText(std::size_t count);
// Each text once, in ascending order.
std::vector<std::string> needsYouLines(std::vector<std::string> lines);
std::string respawning(const std::string& path);
} // namespace BannerTexts

// Button work, reported to `toaster`.
// Refused while any run goes on; otherwise the engine acts and the summary replaces the working toast.
void confirmHeld(Engine&, const std::shared_ptr<Toaster>&);
void discardHeld(Engine&, Toaster&);
void alwaysKeep(Engine&, Toaster&, const std::string& path);

// How one permission card looks on this desktop.
struct CardFace {
    std::string title;
    std::string explanation;
    std::optional<std::string> grant;         // "Grant <name>…": opens the guide
    bool askAgain = false;                    // Downloads: list the folder again
    std::optional<std::string> settingsTitle; // a settings page this desktop can open
    std::string help;                         // what to do where there is nothing to open
    std::optional<std::string> caption;       // only beside a settings page it speaks of
    bool operator==(const CardFace&) const = default;
};
CardFace cardFace(const PermissionCard&, const std::string& trash, const std::string& downloads);

struct BannerContext {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster;
    std::shared_ptr<PermissionGuideHost> guide; // absent: the Grant and Ask again buttons are off
    std::string dataDir;
    std::string trash;
    std::string downloads;
};

// One card; its buttons act through the context.
QWidget* makePermissionCard(const PermissionCard&, const BannerContext&);

// Items laid out in a column of their own; hidden while there is nothing to show. Both redraw from
// the engine's changes and stop observing when they go.
class Banners : public QWidget {
  public:
    explicit Banners(BannerContext, QWidget* parent = nullptr);
    ~Banners() override;
    void rebuild();

  private:
    BannerContext ctx_;
    QVBoxLayout* column_;
    std::vector<Observers::Token> tokens_;
    Coalesce later_{this, [this] { rebuild(); }};
};

class NeedsYouSection : public QWidget {
  public:
    explicit NeedsYouSection(BannerContext, QWidget* parent = nullptr);
    ~NeedsYouSection() override;
    void rebuild();

  private:
    BannerContext ctx_;
    QVBoxLayout* column_;
    std::vector<Observers::Token> tokens_;
    Coalesce later_{this, [this] { rebuild(); }};
};

// The Overview's two sections, built from the pane context with this user's folders and data directory.
QWidget* makeBanners(const PaneContext&);
QWidget* makeNeedsYouSection(const PaneContext&);

} // namespace sweeply
