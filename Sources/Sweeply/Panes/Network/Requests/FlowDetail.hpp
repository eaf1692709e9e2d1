#pragma once
// The drawer under the request list for the one selected captured flow: a header row (method, status,
// URL, timing, size, copy menu, close) above the request and response side by side, or, for a tunnel
// passed through undecrypted, why nothing can be shown and the action that fixes it.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Capture/FlowDetailTexts.hpp"
#include "Capture/FlowLog.hpp"
#include "Records/ProxyRules.hpp"

class QAction;
class QHBoxLayout;
class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace sweeply {

class FlowSide;
class PillTabs;

class FlowDetail : public QWidget {
  public:
    using Side = FlowDetailSide;
    using Part = FlowDetailPart;
    static std::vector<Part> parts(Side side) { return flowDetailParts(side); }

    // Everything that changes something outside the drawer goes through these; each is called on the
    // main thread, only from a click or key press. Hosts are `flow.host` as stored.
    struct Callbacks {
        std::function<void(const std::string& host)> onEnableSSL;
        std::function<void(const std::string& host)> onShowHost;
        std::function<void(const std::string& text)> onCopy;
        std::function<void()> onClose; // the close button and Escape; delete the drawer later, not inside
    };

    FlowDetail(Flow flow, ProxyRules rules, Callbacks callbacks, QWidget* parent = nullptr);
    ~FlowDetail() override;

    // The owner's redraw: call whenever the selected flow, its contents or the rules change. Each side
    // keeps its chosen part and tree switch; a rendering made for other contents is never shown, and
    // the bodies render again only when what they show changed.
    void setFlow(Flow flow, ProxyRules rules);

    const Flow& flow() const { return *flow_; }
    FlowSide* requestSide() const { return request_; }
    FlowSide* responseSide() const { return response_; }
    // Where both sides do not fit beside each other they take turns, one shown at a time under a switch
    // that names them: one above the other, each would keep a line or two of a small window's drawer.
    bool sidesTakeTurns() const { return turns_; }
    Side turn() const { return turn_; } // the side shown while they take turns
    void showSide(Side); // as the switch does
    PillTabs* sideSwitch() const { return switch_; }

  protected:
    void keyPressEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void placeSides();
    void buildHeader();
    void updateHeader();
    void rebuildTunnel();

    std::shared_ptr<const Flow> flow_;
    ProxyRules rules_;
    Callbacks callbacks_;
    std::optional<std::size_t> chipStamp_;
    std::optional<std::size_t> tunnelStamp_;
    QHBoxLayout* headerRow_ = nullptr;
    QLabel* method_ = nullptr;
    QWidget* chip_ = nullptr;
    QWidget* url_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* size_ = nullptr;
    QToolButton* copy_ = nullptr;
    std::vector<QAction*> copyActions_;
    QToolButton* close_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QSplitter* split_ = nullptr;
    QWidget* tunnel_ = nullptr;
    FlowSide* request_ = nullptr;
    FlowSide* response_ = nullptr;
    QWidget* switchRow_ = nullptr;
    PillTabs* switch_ = nullptr;
    bool turns_ = false;
    Side turn_ = Side::request;
};

} // namespace sweeply
