#pragma once
// The dashboard's left column: hide button, brand, one item per pane with its count, the permission
// line and the machine readings. It draws itself for the `collapsed` flag the dashboard gives it.
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kit/MacStats.hpp"
#include "Shell/Panes.hpp"
#include "Shell/PermissionCard.hpp"

class QAbstractButton;
class QFont;
class QTimer;
class QVariantAnimation;
class QAbstractAnimation;

namespace sweeply {

struct SidebarFacts {
    std::array<std::optional<std::string>, 6> counts; // in pane order
    std::optional<std::string> badge;
    std::optional<std::vector<PermissionCard>> missing; // absent until permissions are known
    bool operator==(const SidebarFacts&) const = default;
};

// Asks for one reading; the answer may come on another thread.
using StatsRead = std::function<void(std::function<void(MacStats)>)>;

class Sidebar : public QWidget {
  public:
    Sidebar(StatsRead read, QWidget* parent = nullptr);
    ~Sidebar() override;

    void setFacts(SidebarFacts);
    const SidebarFacts& facts() const { return facts_; }
    void setPane(Pane);
    Pane pane() const { return pane_; }
    void setCollapsed(bool);
    bool collapsed() const { return collapsed_; }
    // Opacity of the texts, following the fade.
    double fade() const { return fade_; }
    const MacStats& stats() const { return stats_; }

    std::function<void(Pane)> onPane;
    std::function<void()> onToggle;
    std::function<void()> onShowPermissions;

    QAbstractButton* item(Pane) const;
    QAbstractButton* hideButton() const { return hide_; }
    QAbstractButton* markButton() const { return mark_; }
    QAbstractButton* permissionLine() const { return permission_; }
    QWidget* statsBlock() const { return statsBlock_; }

    // The readings' own width; the rail cuts it.
    static constexpr int statsWidth = 184;
    // Whether a line's left text and its right-aligned text need a line each: they do not fit side by
    // side with at least a space between them. Neither is ever cut.
    static bool stacks(const QString& left, const QFont& leftFont, const QString& right, const QFont& rightFont,
                       int width);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    void place();
    void poll();
    void stopPolling();
    void setFade(double);
    void updateTexts();

    StatsRead read_;
    SidebarFacts facts_;
    Pane pane_ = Pane::overview;
    bool collapsed_ = false;
    double fade_ = 1;
    MacStats stats_;
    unsigned pollGeneration_ = 0;
    QTimer* pollTimer_;
    QAbstractAnimation* fadeAnimation_ = nullptr;
    QAbstractButton* hide_;
    QAbstractButton* mark_;
    std::array<QAbstractButton*, 6> items_{};
    QAbstractButton* permission_;
    QWidget* statsBlock_;
};

} // namespace sweeply
