#include "Panes/Network/Requests/CaptureSetupSheet.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Base/RuntimeFolder.hpp"
#include "Capture/CAFingerprint.hpp"
#include "Capture/ProxyController.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "Capture/QrCode.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/Announce.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/Selection.hpp"
#include "Kit/TerminalLauncher.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"

namespace sweeply {

namespace CaptureSetup {

HelperElement helperElement(HelperApproval a, const std::optional<std::string>& refusal) {
    switch (a) {
    case HelperApproval::refusing:
        // Nothing here can change its mind: the reason says what to.
        return {HelperElement::Kind::note, helperRefused(refusal.value_or("no reason given")), std::nullopt};
    case HelperApproval::enabled:
        return {HelperElement::Kind::remove,
                "Sweeply's helper switches the proxy and puts your settings back when capture stops or Sweeply quits.",
                "Remove helper"};
    case HelperApproval::requiresApproval:
        return {HelperElement::Kind::install, "Sweeply's helper is installed but not running.", "Start helper"};
    case HelperApproval::notRegistered:
        return {HelperElement::Kind::install, "Sweeply needs its helper to switch the desktop's proxy.",
                "Install helper"};
    case HelperApproval::unavailable:
        break;
    }
    return {HelperElement::Kind::note, "This desktop has no proxy settings (GNOME or KDE) for Sweeply to switch.",
            std::nullopt};
}

RouteToggle routeToggle(HelperApproval approval, bool systemProxyOn) {
    // A helper that turns the app away switches nothing, whatever the box says: the wish is kept for later.
    const bool switchable = approval != HelperApproval::unavailable && approval != HelperApproval::refusing;
    return {switchable && systemProxyOn, switchable};
}

std::string certificateLine(bool trusted, std::size_t firefoxStores) {
    if (!trusted) return "Sweeply makes its certificate on the first capture. Trust it to decrypt HTTPS.";
    if (firefoxStores == 0)
        return "Sweeply's certificate is trusted in Chromium on this computer. Firefox has no profile with a "
               "certificate store yet: start Firefox once, then trust the certificate again.";
    if (firefoxStores == 1) return "Sweeply's certificate is trusted in Chromium and Firefox on this computer.";
    return "Sweeply's certificate is trusted in Chromium and in " + std::to_string(firefoxStores) +
           " Firefox profiles on this computer.";
}

ActionOutcome certificateOutcome(const std::optional<std::string>& lastError, const std::string& doneText) {
    return lastError ? ActionOutcome::fail() : ActionOutcome::done(doneText);
}


ActionOutcome terminalOutcome(bool opened) {
    return opened ? ActionOutcome::done() : ActionOutcome::fail("Terminal could not be opened.");
}

std::optional<std::string> lanNote(bool on, const std::optional<std::string>& lanAddress) {
    if (on && !lanAddress) return "No local network address found.";
    return std::nullopt;
}

std::optional<Phone> phone(const CaptureState& state, const std::optional<std::string>& lanAddress) {
    const auto* c = state.capturingState();
    if (!c || !lanAddress) return std::nullopt;
    return Phone{*lanAddress, c->port};
}

std::string certURL(const Phone& p) {
    return "http://" + p.address + ":" + std::to_string(p.port) + "/cert";
}

std::string proxyLine(const Phone& p) {
    return "Proxy: " + p.address + " port " + std::to_string(p.port);
}

std::vector<std::string> phoneSteps(const Phone& p) {
    return {
        "1. On the phone, set the Wi-Fi network's HTTP proxy to Manual with this address and port.",
        "2. Allow the phone when Sweeply asks (below, or in the Requests tab).",
        "3. Open " + certURL(p) + " (or scan the code) and install the certificate.",
        "4. In the phone's certificate trust settings, turn on Sweeply Proxy CA. "
        "Android apps must opt in to user certificates.",
    };
}

std::string deviceRequest(const std::string& ip) {
    return "Device " + ip + " wants to use Sweeply's proxy.";
}

} // namespace CaptureSetup

namespace {

const char* const startFirst = "Start capture first.";
const char* const fingerprintIntro = "Before you trust it, check that the phone shows this SHA-256 fingerprint:";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Plain text that wraps onto as many lines as its width needs. Scroll areas do not hand
// height-for-width down, so the label asks for the height of its current width itself.
class WrapLabel : public QLabel {
  public:
    WrapLabel(const QString& text, const QFont& font, Swatch colour, QWidget* parent = nullptr)
        : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFont(font);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tint(this, QPalette::WindowText, colour);
    }
    void setText(const QString& t) {
        if (t == text()) return;
        QLabel::setText(t);
        fit();
    }
    QSize sizeHint() const override {
        QSize s = QLabel::sizeHint();
        if (width() > 0)
            if (const int h = heightForWidth(width()); h > 0) s.setHeight(h);
        return s;
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        if (e->oldSize().width() != width()) fit();
    }

  private:
    void fit() {
        if (width() > 0 && heightForWidth(width()) != height()) updateGeometry();
    }
};

QFont monospaced(QFont f) {
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    return f;
}

QFont headline() {
    QFont f = Fonts::body();
    f.setWeight(QFont::DemiBold);
    return f;
}

void selectable(QLabel* l) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setCursor(Qt::IBeamCursor);
}

// A titled section: its title, then its content 8 points apart.
QVBoxLayout* section(QVBoxLayout* into, const char* title) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(new WrapLabel(QString::fromUtf8(title), headline(), Palette::text));
    into->addWidget(box);
    return v;
}

// Runs blocking work on a thread of its own and finishes on the main thread.
void offMain(std::function<ActionOutcome()> work, ActionRunner::Finish finish) {
    std::thread([work = std::move(work), finish = std::move(finish)] {
        auto outcome = work();
        // The application object outlives every sheet; the runner behind `finish` keeps itself alive.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [finish, outcome] { finish(outcome); }, Qt::QueuedConnection);
    }).detach();
}

CaptureSetupSheet::Deps withDefaults(CaptureSetupSheet::Deps d) {
    if (!d.openTerminal) d.openTerminal = [](const std::string& c) { return TerminalLauncher::open(c); };
    if (!d.fileExists) d.fileExists = [](const std::string& p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    };
    if (!d.copy) d.copy = [](const std::string& text) {
        if (auto* clip = QGuiApplication::clipboard()) {
            clip->clear();
            clip->setText(QString::fromStdString(text));
        }
    };
    if (!d.fingerprint) d.fingerprint = [](const std::string& p) { return CAFingerprint::ofFile(p); };
    if (!d.runtimeFolderProblem) d.runtimeFolderProblem = []() -> std::optional<std::string> {
        const auto socket = ProxyHelperIDs::socketPath(std::getenv("XDG_RUNTIME_DIR"));
        if (!socket) return std::nullopt;
        return RuntimeFolder::problem(std::filesystem::path(*socket).parent_path(), ::geteuid());
    };
    return d;
}

} // namespace

CaptureSetupSheet::CaptureSetupSheet(std::shared_ptr<ProxyController> proxy, QWidget* parent, Deps deps)
    : QDialog(parent), proxy_(std::move(proxy)), deps_(withDefaults(std::move(deps))) {
    setModal(true);
    setWindowTitle(QStringLiteral("Set up capture"));
    setFixedWidth(560);
    Theme::sweeplyLook(this);
    // Results show under their buttons, never as toasts in the window behind the sheet.
    setToaster(this, Toaster::none());
    build();
    token_ = proxy_->observers().observe("", [this] { refresh(); });
    refresh();
    fitToScreen();
}

CaptureSetupSheet::~CaptureSetupSheet() {
    proxy_->observers().remove(token_);
}

CaptureSetupSheet* CaptureSetupSheet::present(QWidget* parent, std::shared_ptr<ProxyController> proxy, Deps deps) {
    auto* sheet = new CaptureSetupSheet(std::move(proxy), parent ? parent->window() : nullptr, std::move(deps));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    returnFocus(sheet, QApplication::focusWidget());
    sheet->open();
    return sheet;
}

void CaptureSetupSheet::build() {
    using namespace CaptureSetup;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    auto* title = new WrapLabel(QStringLiteral("Set up capture"), Fonts::sectionTitle(), Palette::text);
    column->addWidget(title);
    // Programs capture starts that are not beside the app, above everything they would make useless.
    missing_ = new WrapLabel({}, Fonts::body(), Palette::closeText);
    selectable(missing_);
    column->addWidget(missing_);

    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 14, 0);
    sections->setSpacing(16);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // The sheet scrolls only when the screen is too short for it, and then it shows that it does.
    ThinScrollBar::apply(scroll, true);
    column->addWidget(scroll, 1);

    const auto caption = Fonts::caption();

    // Certificate.
    {
        auto* v = section(sections, "Certificate");
        certLine_ = new WrapLabel({}, Fonts::body(), Palette::textSecondary);
        v->addWidget(certLine_);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        trust_ = new ActionButton(QString::fromUtf8("Trust certificate\u2026"), [this](ActionRunner::Finish finish) {
            proxy_->trustCertificate();
            finish(certificateOutcome(proxy_->lastError(), "Certificate trusted"));
        });
        trust_->setBusyText(QString::fromUtf8("Trusting\u2026"));
        remove_ = new ActionButton(QStringLiteral("Remove certificate"), [this](ActionRunner::Finish finish) {
            proxy_->removeCertificate();
            finish(certificateOutcome(proxy_->lastError(), "Certificate removed"));
        });
        remove_->setBusyText(QString::fromUtf8("Removing\u2026"));
        row->addWidget(trust_, 0, Qt::AlignTop);
        row->addWidget(remove_, 0, Qt::AlignTop);
        row->addStretch();
        v->addLayout(row);
        error_ = new WrapLabel({}, caption, Palette::textSecondary);
        v->addWidget(error_);
    }

    // The desktop's apps.
    {
        auto* v = section(sections, "Desktop apps");
        macApps_ = new QCheckBox(QStringLiteral("Route apps that use the desktop's proxy settings through Sweeply"));
        connect(macApps_, &QCheckBox::toggled, this, [this](bool on) { proxy_->setSystemProxy(on); });
        v->addWidget(macApps_);
        if (const auto problem = deps_.runtimeFolderProblem()) {
            auto* warning = new WrapLabel(QString::fromStdString(*problem), caption, Palette::error);
            selectable(warning);
            v->addWidget(warning);
        }
        for (auto a : {HelperApproval::enabled, HelperApproval::requiresApproval, HelperApproval::notRegistered,
                       HelperApproval::unavailable, HelperApproval::refusing}) {
            auto* w = helperRow(helperElement(a));
            if (a == HelperApproval::refusing) tint(w, QPalette::WindowText, Palette::error);
            v->addWidget(w);
            helperRows_.emplace_back(a, w);
        }
    }

    // Terminal tools.
    {
        auto* v = section(sections, "Terminal and CLI tools");
        envLine_ = new WrapLabel({}, monospaced(caption), Palette::text);
        envLine_->setWordWrap(true);
        selectable(envLine_);
        v->addWidget(envLine_);
        envRow_ = new QWidget;
        auto* row = new QHBoxLayout(envRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* copy = new QPushButton(QStringLiteral("Copy env"));
        connect(copy, &QPushButton::clicked, this, [this] { copyEnv(); });
        auto* terminal = new ActionButton(QStringLiteral("Open Terminal"), [this](ActionRunner::Finish finish) {
            const auto line = proxy_->envLine();
            if (!line) return finish(terminalOutcome(false));
            offMain([open = deps_.openTerminal, command = *line] { return terminalOutcome(open(command)); },
                    std::move(finish));
        });
        terminal->setBusyText(QString::fromUtf8("Opening\u2026"));
        copiedLabel_ = new QLabel(QStringLiteral("Copied."));
        copiedLabel_->setFont(caption);
        tint(copiedLabel_, QPalette::WindowText, Palette::textSecondary);
        // Level with the buttons' labels; the space under them is for their own messages.
        copiedLabel_->setMinimumHeight(copy->sizeHint().height());
        copiedLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(copy, 0, Qt::AlignTop);
        row->addWidget(terminal, 0, Qt::AlignTop);
        row->addWidget(copiedLabel_, 0, Qt::AlignTop);
        row->addStretch();
        v->addWidget(envRow_);
        envMissing_ = new WrapLabel(QString::fromUtf8(startFirst), Fonts::body(), Palette::textSecondary);
        v->addWidget(envMissing_);
    }

    // Devices on the local network, wired or not.
    {
        auto* v = section(sections, phonesTitle);
        wifi_ = new QCheckBox(QString::fromUtf8(allowDevices));
        connect(wifi_, &QCheckBox::toggled, this, [this](bool on) { setLAN(on); });
        v->addWidget(wifi_);
        wifiNeedsCapture_ = new WrapLabel(QString::fromUtf8(startFirst), caption, Palette::textSecondary);
        v->addWidget(wifiNeedsCapture_);
        lanNoteLabel_ = new WrapLabel({}, caption, Palette::closeText);
        v->addWidget(lanNoteLabel_);

        phone_ = new QWidget;
        auto* pv = new QVBoxLayout(phone_);
        pv->setContentsMargins(0, 0, 0, 0);
        pv->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(14);
        qr_ = new QLabel;
        qr_->setFixedSize(120, 120);
        qr_->setScaledContents(false);
        qr_->setAccessibleName(QStringLiteral("QR code for the certificate download"));
        top->addWidget(qr_, 0, Qt::AlignTop);
        auto* steps = new QVBoxLayout;
        steps->setSpacing(6);
        proxyLine_ = new WrapLabel({}, monospaced(Fonts::callout()), Palette::text);
        selectable(proxyLine_);
        steps->addWidget(proxyLine_);
        for (int i = 0; i < 4; ++i) {
            auto* s = new WrapLabel({}, caption, Palette::text);
            steps_.push_back(s);
            steps->addWidget(s);
        }
        fingerprintBox_ = new QWidget;
        auto* fv = new QVBoxLayout(fingerprintBox_);
        fv->setContentsMargins(0, 0, 0, 0);
        fv->setSpacing(2);
        fv->addWidget(new WrapLabel(QString::fromUtf8(fingerprintIntro), caption, Palette::textSecondary));
        fingerprint_ = new QLabel;
        fingerprint_->setTextFormat(Qt::PlainText);
        fingerprint_->setFont(monospaced(caption));
        fingerprint_->setAccessibleName(QStringLiteral("SHA-256 fingerprint"));
        tint(fingerprint_, QPalette::WindowText, Palette::text);
        selectable(fingerprint_);
        fv->addWidget(fingerprint_);
        steps->addWidget(fingerprintBox_);
        top->addLayout(steps, 1);
        pv->addLayout(top);
        auto* deviceBox = new QWidget;
        devices_ = new QVBoxLayout(deviceBox);
        devices_->setContentsMargins(0, 0, 0, 0);
        devices_->setSpacing(6);
        pv->addWidget(deviceBox);
        pv->addWidget(new WrapLabel(
            QStringLiteral("Only devices you allow can use the proxy, and they can't reach services that only this computer "
                           "can see. This turns off when capture stops."),
            caption, Palette::textSecondary));
        v->addWidget(phone_);
    }
    sections->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    done_ = new QPushButton(QStringLiteral("Done"));
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done_);
    column->addLayout(buttons);
    // Return always means "Done", whichever button has the focus.
    for (auto* b : findChildren<QPushButton*>())
        if (b != done_) b->setAutoDefault(false);
}

QWidget* CaptureSetupSheet::helperRow(const CaptureSetup::HelperElement& e) {
    using Kind = CaptureSetup::HelperElement::Kind;
    if (e.kind == Kind::note) return new WrapLabel(qs(e.text), Fonts::caption(), Palette::textSecondary);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new WrapLabel(qs(e.text), Fonts::body(), Palette::text), 1);
    const bool remove = e.kind == Kind::remove;
    auto* action = new ActionButton(qs(e.button.value_or("")), [this, remove](ActionRunner::Finish finish) {
        if (remove)
            proxy_->unregisterHelper();
        else
            proxy_->registerHelper();
        finish(proxy_->lastError() ? ActionOutcome::fail() : ActionOutcome::done());
    });
    action->setBusyText(QString::fromUtf8(remove ? "Removing\u2026" : "Installing\u2026"));
    h->addWidget(action, 0, Qt::AlignTop);
    return row;
}

void CaptureSetupSheet::refresh() {
    using namespace CaptureSetup;
    const auto& state = proxy_->state();
    const bool capturing = state.capturingState() != nullptr;

    std::string missing;
    for (const auto& line : proxy_->missingPrograms()) missing += (missing.empty() ? "" : "\n") + line;
    missing_->setVisible(!missing.empty());
    missing_->setText(qs(missing));

    certLine_->setText(qs(certificateLine(proxy_->certTrusted(), proxy_->certFirefoxStores())));
    trust_->button()->setEnabled(!proxy_->certTrusted());
    // Nothing to remove before the first capture made a certificate.
    remove_->button()->setEnabled(proxy_->certTrusted() || deps_.fileExists(proxy_->caPath()));
    error_->setVisible(proxy_->lastError().has_value());
    error_->setText(qs(proxy_->lastError().value_or("")));

    {
        const QSignalBlocker quiet(macApps_);
        const auto toggle = routeToggle(proxy_->helperApproval(), proxy_->systemProxy());
        macApps_->setChecked(toggle.checked);
        macApps_->setEnabled(toggle.enabled);
    }
    for (const auto& [approval, row] : helperRows_) {
        row->setVisible(approval == proxy_->helperApproval());
        // The one row whose text changes: the helper's reason.
        if (approval == HelperApproval::refusing)
            static_cast<WrapLabel*>(row)->setText(qs(helperElement(approval, proxy_->helperRefusal()).text));
    }

    const auto line = proxy_->envLine();
    envLine_->setVisible(line.has_value());
    envRow_->setVisible(line.has_value());
    envMissing_->setVisible(!line);
    if (line) envLine_->setText(qs(*line));
    copiedLabel_->setVisible(copied_);


    {
        const QSignalBlocker quiet(wifi_);
        wifi_->setChecked(proxy_->lanAddress().has_value());
    }
    wifi_->setEnabled(capturing);
    wifiNeedsCapture_->setVisible(!capturing);
    lanNoteLabel_->setVisible(lanNote_.has_value());
    lanNoteLabel_->setText(qs(lanNote_.value_or("")));

    const auto p = phone(state, proxy_->lanAddress());
    phone_->setVisible(p.has_value());
    if (p) {
        const auto url = certURL(*p);
        if (url != shownURL_) {
            shownURL_ = url;
            const QImage code = QRCode::image(url);
            // A code that cannot be made is left out; the steps still give the address.
            qr_->setVisible(!code.isNull());
            if (!code.isNull()) {
                // Stretched to its frame module by module, never smoothed.
                const double ratio = devicePixelRatioF();
                QPixmap pm = QPixmap::fromImage(
                    code.scaled(qr_->size() * ratio, Qt::IgnoreAspectRatio, Qt::FastTransformation));
                pm.setDevicePixelRatio(ratio);
                qr_->setPixmap(pm);
            }
        }
        proxyLine_->setText(qs(proxyLine(*p)));
        const auto texts = phoneSteps(*p);
        for (std::size_t i = 0; i < steps_.size() && i < texts.size(); ++i) steps_[i]->setText(qs(texts[i]));
        const auto fp = deps_.fingerprint(proxy_->caPath());
        fingerprintBox_->setVisible(fp.has_value());
        fingerprint_->setText(qs(fp.value_or("")));
        rebuildDevices();
    } else {
        shownURL_.clear();
    }
    if (available_ > 0) fitTo(available_); // what is shown may have grown or shrunk
}

int CaptureSetupSheet::wholeHeight() const {
    // The column's height at this width with the scroll area as tall as its content.
    auto* column = layout();
    const QMargins m = column->contentsMargins();
    const QWidget* content = scroll_->widget();
    // The frame and the room kept for the scroll bar, whatever width the area has now.
    const int around = scroll_->width() - scroll_->maximumViewportSize().width();
    const int inner = width() - m.left() - m.right() - around;
    const int contentHeight = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
    const int whole = column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : column->totalSizeHint().height();
    return whole - scroll_->sizeHint().height() + contentHeight;
}

void CaptureSetupSheet::fitTo(int available) {
    // Room for the window's title bar and a little of the screen around the sheet.
    const int most = std::max(200, available - 64);
    const int whole = wholeHeight();
    const int height = std::min(whole, most);
    setMinimumHeight(std::min(320, height));
    setMaximumHeight(std::max(minimumHeight(), height));
    // A size the user chose stands until the content or the screen changes; then the code comes into view again.
    if (available != available_ || whole != fittedWhole_) {
        resize(width(), height);
        codeShown_ = false;
    }
    available_ = available;
    fittedWhole_ = whole;
    showCode();
}

void CaptureSetupSheet::fitToScreen() {
    const QWidget* over = parentWidget() ? parentWidget() : this;
    if (const QScreen* screen = over->screen()) fitTo(screen->availableGeometry().height());
}

void CaptureSetupSheet::showCode() {
    const bool code = !phone_->isHidden() && !qr_->isHidden();
    if (!code) codeShown_ = false;
    if (!code || codeShown_ || !isVisible()) return;
    codeShown_ = true;
    // Once the wrapped texts above it have their heights: a phone cannot scan part of a code.
    QTimer::singleShot(0, this, [self = QPointer<CaptureSetupSheet>(this)] {
        if (!self) return;
        if (auto* l = self->scroll_->widget()->layout()) l->activate();
        self->scroll_->ensureWidgetVisible(self->qr_, 0, 8);
    });
}

void CaptureSetupSheet::showEvent(QShowEvent* e) {
    // Laid out for the screen it opens on, which may not be the one it was made on.
    if (isWindow()) fitToScreen();
    QDialog::showEvent(e);
    showCode();
}

void CaptureSetupSheet::rebuildDevices() {
    const auto& pending = proxy_->pendingDevices();
    const auto& allowed = proxy_->allowedDevices();
    if (shownPending_ == pending && shownAllowed_ == allowed) return;
    shownPending_ = pending;
    shownAllowed_ = allowed;
    while (auto* item = devices_->takeAt(0)) {
        // Later: the row's own button may be the one being clicked.
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto addRow = [this](QWidget* label, std::initializer_list<QPushButton*> buttons) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(label, 1);
        for (auto* b : buttons) {
            b->setAutoDefault(false);
            h->addWidget(b, 0, Qt::AlignVCenter);
        }
        devices_->addWidget(row);
        row->show(); // at once, not when the layout next gets round to it
    };
    for (const auto& ip : pending) {
        auto* deny = new QPushButton(QStringLiteral("Deny"));
        auto* allow = new QPushButton(QStringLiteral("Allow"));
        makePrimary(allow);
        connect(deny, &QPushButton::clicked, this, [this, ip] { proxy_->denyDevice(ip); });
        connect(allow, &QPushButton::clicked, this, [this, ip] { proxy_->allowDevice(ip); });
        addRow(new WrapLabel(qs(CaptureSetup::deviceRequest(ip)), Fonts::body(), Palette::text), {deny, allow});
    }
    if (allowed.empty()) {
        auto* none = new WrapLabel(QStringLiteral("No devices allowed yet."), Fonts::caption(), Palette::textSecondary);
        devices_->addWidget(none);
        none->show();
    }
    for (const auto& ip : allowed) {
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        connect(remove, &QPushButton::clicked, this, [this, ip] { proxy_->removeDevice(ip); });
        auto* address = new QLabel(qs(ip));
        address->setTextFormat(Qt::PlainText);
        address->setFont(monospaced(Fonts::callout()));
        tint(address, QPalette::WindowText, Palette::text);
        addRow(address, {remove});
    }
}

void CaptureSetupSheet::copyEnv() {
    const auto line = proxy_->envLine();
    if (!line) return;
    deps_.copy(*line);
    copied_ = true;
    refresh();
}

void CaptureSetupSheet::setLAN(bool on) {
    proxy_->setLAN(on);
    lanNote_ = CaptureSetup::lanNote(on, proxy_->lanAddress());
    refresh();
}

QString CaptureSetupSheet::lanNoteText() const {
    return qs(lanNote_.value_or(""));
}

void CaptureSetupSheet::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // The certificate file is not observed: look again whenever the sheet comes to the front.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
}

} // namespace sweeply
