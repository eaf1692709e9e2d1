#include "Panes/Network/Requests/SslRulesPopover.hpp"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Capture/ProxyController.hpp"
#include "Engine/Engine.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/ClearLayout.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* text(const QString& s, const QFont& font, Swatch color, bool wrap) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    tint(l, QPalette::WindowText, color);
    return l;
}

QFont headline() {
    QFont f = Fonts::body();
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont monoCallout() {
    QFont f = Fonts::callout();
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    return f;
}

} // namespace

SslRulesTarget sslRulesTarget(const std::shared_ptr<Engine>& engine, const std::shared_ptr<ProxyController>& proxy) {
    return {
        .config = [engine] { return engine->config(); },
        .update = [engine](Config c) { return engine->update(std::move(c)); },
        .setRules = [proxy](const ProxyRules& r) { proxy->setRules(r); },
    };
}

SslRulesPopover::SslRulesPopover(std::shared_ptr<Engine> engine, std::shared_ptr<ProxyController> proxy,
                                 QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), proxy_(std::move(proxy)) {
    setFixedWidth(width);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(10);
    v->addWidget(text(QStringLiteral("SSL Proxying"), headline(), Palette::text, false));
    v->addWidget(text(QStringLiteral("Applies to new connections. Sweeply closes open ones to these hosts so apps "
                                     "reconnect. If nothing new shows, reload the page or restart the app."),
                      Fonts::caption(), Palette::textSecondary, true));
    v->addWidget(text(QStringLiteral("Exact host, or *.example.com for every subdomain. example.com does not cover "
                                     "api.example.com."),
                      Fonts::caption(), Palette::textSecondary, true));
    decrypt_ = new QVBoxLayout;
    decrypt_->setSpacing(4);
    v->addLayout(decrypt_);

    auto* addLine = new QHBoxLayout;
    addLine->setSpacing(8);
    field_ = new QLineEdit;
    field_->setPlaceholderText(QStringLiteral("api.example.com"));
    field_->setClearButtonEnabled(false);
    add_ = new QPushButton(QStringLiteral("Add"));
    add_->setEnabled(false);
    addLine->addWidget(field_, 1);
    addLine->addWidget(add_);
    v->addLayout(addLine);
    message_ = text({}, Fonts::caption(), Palette::closeText, true);
    message_->hide();
    v->addWidget(message_);

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    tint(divider, QPalette::Window, Palette::cardLine);
    v->addWidget(divider);
    v->addWidget(text(QStringLiteral("Never decrypt (apps pin these certificates)"), Fonts::caption(),
                      Palette::textSecondary, false));
    never_ = new QVBoxLayout;
    never_->setSpacing(4);
    v->addLayout(never_);
    restore_ = new QPushButton(QStringLiteral("Restore defaults"));
    restore_->setFlat(true);
    makeLink(restore_);
    restore_->setCursor(Qt::PointingHandCursor);
    v->addWidget(restore_, 0, Qt::AlignLeft);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        add_->setEnabled(SslRuleEdits::normalise(typed.toStdString()) != SslRuleEdits::Typed{});
        message_->hide();
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { addTyped(); });
    connect(add_, &QPushButton::clicked, this, [this] { addTyped(); });
    connect(restore_, &QPushButton::clicked, this,
            [this] { SslRuleEdits::restoreDefaults(sslRulesTarget(engine_, proxy_)); });

    // Any settings change redraws the lists, whoever made it.
    configToken_ = engine_->observers().observe("config", [this] { rebuild(); });
    rebuild();
}

SslRulesPopover::~SslRulesPopover() { engine_->observers().remove(configToken_); }

void SslRulesPopover::addTyped() {
    if (const auto refusal = SslRuleEdits::add(sslRulesTarget(engine_, proxy_), field_->text().toStdString())) {
        message_->setText(q(*refusal));
        message_->show();
        return;
    }
    if (SslRuleEdits::normalise(field_->text().toStdString()).host) field_->clear();
}

void SslRulesPopover::rebuild() {
    const Config& c = engine_->config();
    fill(decrypt_, c.sslProxyHosts, SslList::decrypt);
    fill(never_, c.sslNeverHosts, SslList::never);
    // Restoring the defaults (an empty list) only means something while the list differs from them.
    restore_->setEnabled(c.sslNeverHosts != Config::defaultNeverHosts());
}

void SslRulesPopover::fill(QVBoxLayout* list, const std::vector<std::string>& hosts, SslList kind) {
    clearLayout(list);
    if (hosts.empty()) {
        list->addWidget(text(QStringLiteral("None"), Fonts::callout(), Palette::textSecondary, false));
        return;
    }
    const QFont mono = monoCallout();
    const QFontMetrics metrics(mono);
    for (const auto& host : hosts) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        const QString full = q(host);
        auto* label = text(metrics.elidedText(full, Qt::ElideMiddle, width - 28 - 40), mono, Palette::text, false);
        if (label->text() != full) label->setToolTip(full);
        row->addWidget(label, 1);
        auto* remove = new SymbolButton("minus.circle", QStringLiteral("Remove ") + full, nullptr, 20);
        // The row acts on its own entry by value, so a list redrawn since can never shift it onto another.
        connect(remove, &QToolButton::clicked, this, [this, kind, host] {
            SslRuleEdits::remove(sslRulesTarget(engine_, proxy_), kind, host);
        });
        row->addWidget(remove);
        list->addLayout(row);
    }
}

QWidget* SslRulesPopover::popUp(QWidget* anchor, std::shared_ptr<Engine> engine,
                                std::shared_ptr<ProxyController> proxy) {
    auto* frame = new QFrame(anchor, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new SslRulesPopover(std::move(engine), std::move(proxy)));
    Theme::sweeplyLook(frame);
    frame->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - frame->width() / 2, anchor->height() + 6));
    if (const auto* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - frame->width())));
    }
    frame->move(at);
    frame->show();
    return frame;
}

} // namespace sweeply
