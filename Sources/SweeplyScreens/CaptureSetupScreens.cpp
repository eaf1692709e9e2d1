// The capture set-up sheet with fixture controllers: before any capture, each state of the helper,
// the phone block with devices asking and allowed, and a Wi-Fi without an address; each as tall as
// it opens on a roomy screen, and the phone block on screens 600, 900 and 1000 high.
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "Capture/ProxyController.hpp"
#include "Panes/Network/Requests/CaptureSetupSheet.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

class StillEngine final : public ProxyEngineRunning {
  public:
    OnEvent onEvent;
    std::optional<std::string> launch(OnEvent e, OnExit) override {
        onEvent = std::move(e);
        return std::nullopt;
    }
    void send(const EngineCommand&) override {}
    void terminate() override {}
};

class StillHelper final : public ProxyHelping {
  public:
    HelperApproval value = HelperApproval::enabled;
    std::optional<std::string> why;
    HelperApproval approval() const override { return value; }
    std::optional<std::string> refusal() const override { return why; }
    std::optional<std::string> registerHelper() override { return std::nullopt; }
    void enable(std::int64_t, Done) override {}
    void disable(Done) override {}
    void status(StatusDone) override {}
    void setOnInterrupted(std::function<void()> h) override { interrupted_ = std::move(h); }
    const std::function<void()>& onInterrupted() const override { return interrupted_; }

  private:
    std::function<void()> interrupted_;
};

class StillCA final : public ProxyCAStoring {
  public:
    bool trusted = false;
    CALoad load() override { return {}; }
    void save(std::string, std::string, Saved) override {}
    bool isTrusted() override { return trusted; }
    std::size_t firefoxStores() override { return 1; }
    std::optional<CAFailure> trust() override { return std::nullopt; }
    std::optional<CAFailure> remove() override { return std::nullopt; }
    std::string caPath() const override { return "/home/ada/.local/share/Sweeply/proxy-ca.pem"; }
    std::string bundlePath() const override { return "/home/ada/.local/share/Sweeply/proxy-ca-bundle.pem"; }
};

struct Fixture {
    HelperApproval approval = HelperApproval::enabled;
    std::optional<std::string> refusal;
    bool trusted = false;
    bool capturing = false;
    std::optional<std::string> lan;
    std::vector<std::string> asking, allowed;
    bool certificateFile = false;
};

// The screen height the sheets below open on: room for all they show.
constexpr int roomy = 1000;

CaptureSetupSheet* sheet(const Fixture& f, const std::function<void(CaptureSetupSheet&)>& then = {}) {
    auto engine = std::make_shared<StillEngine>();
    auto helper = std::make_shared<StillHelper>();
    helper->value = f.approval;
    helper->why = f.refusal;
    auto ca = std::make_shared<StillCA>();
    ca->trusted = f.trusted;
    ProxyController::Setup s;
    s.engine = engine;
    s.helper = helper;
    s.ca = ca;
    s.config = [] { return Config{}; };
    s.lanIPv4 = [lan = f.lan] { return lan; };
    s.timers = nullptr; // nothing polls in a still picture
    auto proxy = ProxyController::create(std::move(s));
    proxy->refreshHelperApproval();
    proxy->refreshStatus();
    if (f.capturing) {
        proxy->start();
        engine->onEvent({ProxyEvent::Ready{ProxyController::enginePort, std::nullopt}});
    }
    CaptureSetupSheet::Deps d;
    d.fileExists = [file = f.certificateFile](const std::string&) { return file; };
    d.fingerprint = [](const std::string&) -> std::optional<std::string> {
        return "3F 9A 0C 41 D2 7E 88 B5 16 C0 4D E9 72 AB 05 F3\n"
               "61 2D 9C E0 47 B8 13 7A C5 0E 94 DB 28 6F A1 53";
    };
    auto* view = new CaptureSetupSheet(proxy, nullptr, std::move(d));
    if (f.lan) {
        view->setLAN(true);
        for (const auto& ip : f.asking) engine->onEvent({ProxyEvent::Device{ip}});
        for (const auto& ip : f.allowed) {
            engine->onEvent({ProxyEvent::Device{ip}});
            proxy->allowDevice(ip);
        }
    }
    if (then) then(*view);
    return view;
}

// The sheet as it opens on a screen `available` high: as tall as its content, or as the screen allows
// and then scrolled to the whole code.
CaptureSetupSheet* fitted(CaptureSetupSheet* s, int available = roomy) {
    s->fitTo(available);
    s->setFixedSize(s->size());
    return s;
}

CaptureSetupSheet* phoneSheet() {
    return sheet({.approval = HelperApproval::enabled, .trusted = true, .capturing = true, .lan = "192.168.1.20",
                  .asking = {"192.168.1.31"}, .certificateFile = true});
}

// Scrolls the sheet to its end, where the phone block is, once its wrapped texts have their heights.
void showPhone(CaptureSetupSheet& s) {
    QTimer::singleShot(0, &s, [&s] {
        QTimer::singleShot(0, &s, [&s] {
            if (auto* area = s.findChild<QScrollArea*>())
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        });
    });
}

const AddScreen idle("capture-setup-before-capture",
                     [] { return fitted(sheet({.approval = HelperApproval::notRegistered})); });

const AddScreen enabled("capture-setup-helper-enabled",
                        [] { return fitted(sheet({.approval = HelperApproval::enabled, .trusted = true, .capturing = true,
                                                  .certificateFile = true},
                                                 [](CaptureSetupSheet& s) { s.copyEnv(); })); });

const AddScreen approval("capture-setup-helper-requires-approval",
                         [] { return fitted(sheet({.approval = HelperApproval::requiresApproval})); });

const AddScreen refusing("capture-setup-helper-refusing",
                         [] { return fitted(sheet({.approval = HelperApproval::refusing,
                                                   .refusal = "Sweeply runs with a debugger or injected libraries"})); });

const AddScreen unavailable("capture-setup-helper-unavailable",
                            [] { return fitted(sheet({.approval = HelperApproval::unavailable, .capturing = true,
                                                      .certificateFile = true})); });

const AddScreen phone("capture-setup-phone",
                      [] {
                          return fitted(sheet({.approval = HelperApproval::enabled, .trusted = true, .capturing = true,
                                               .lan = "192.168.1.20", .asking = {"192.168.1.31", "192.168.1.44"},
                                               .allowed = {"192.168.1.30"}, .certificateFile = true},
                                              showPhone));
                      });

const AddScreen phoneAlone("capture-setup-phone-no-devices",
                           [] {
                               return fitted(sheet({.approval = HelperApproval::unavailable, .capturing = true,
                                                    .lan = "10.0.0.7", .certificateFile = true},
                                                   showPhone));
                           });

const AddScreen noAddress("capture-setup-no-wifi-address",
                          [] {
                              return fitted(sheet({.approval = HelperApproval::enabled, .capturing = true,
                                                   .certificateFile = true},
                                                  [](CaptureSetupSheet& s) {
                                                      s.setLAN(true);
                                                      showPhone(s);
                                                  }));
                          });

// On the screens people open it on: the code whole in view at each, scrolled to by the sheet itself.
const AddScreen onScreens[] = {
    {"capture-setup-phone-on-900x600", [] { return fitted(phoneSheet(), 600); }},
    {"capture-setup-phone-on-1440x900", [] { return fitted(phoneSheet(), 900); }},
    {"capture-setup-phone-on-1600x1000", [] { return fitted(phoneSheet(), 1000); }},
};

} // namespace
