#include "Kit/DesktopAppearance.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <array>
#include <memory>
#include <utility>

namespace sweeply {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString animationsKey = QStringLiteral("enable-animations");
const QString overlayKey = QStringLiteral("overlay-scrolling");

// A portal that hangs must not keep the app in the palette's scheme for the library's 25 s.
constexpr int callTimeoutMs = 3000;

const std::array<std::pair<QString, QString>, 4>& portalKeys() {
    static const std::array<std::pair<QString, QString>, 4> keys{{{appearanceGroup, colorSchemeKey},
                                                                  {gnomeGroup, colorSchemeKey},
                                                                  {gnomeGroup, animationsKey},
                                                                  {gnomeGroup, overlayKey}}};
    return keys;
}

// The older Read wraps the value in a second variant.
QVariant unwrap(QVariant v) {
    while (v.userType() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

std::optional<bool> flag(const QVariant& v) {
    if (v.userType() == QMetaType::Bool) return v.toBool();
    return std::nullopt;
}

std::optional<Scheme> gnomeScheme(const QString& s) {
    if (s == QLatin1String("prefer-dark")) return Scheme::dark;
    if (s == QLatin1String("prefer-light")) return Scheme::light;
    return std::nullopt; // "default": no preference
}

} // namespace

bool DesktopLook::take(const QString& group, const QString& key, const QVariant& raw) {
    const QVariant v = unwrap(raw);
    if (group == appearanceGroup && key == colorSchemeKey) {
        bool ok = false;
        const uint n = v.toUInt(&ok);
        appearance = !ok ? std::nullopt : n == 1 ? std::optional(Scheme::dark) : n == 2 ? std::optional(Scheme::light) : std::nullopt;
        return true;
    }
    if (group != gnomeGroup) return false;
    if (key == colorSchemeKey) {
        gnome = v.userType() == QMetaType::QString ? gnomeScheme(v.toString()) : std::nullopt;
        return true;
    }
    if (key == animationsKey) {
        animations = flag(v);
        return true;
    }
    if (key == overlayKey) {
        overlayScrolling = flag(v);
        return true;
    }
    return false;
}

bool DesktopLook::takePrinted(const QString& key, const QString& printed) {
    const QString s = printed.trimmed();
    if (s == QLatin1String("true") || s == QLatin1String("false"))
        return take(gnomeGroup, key, QVariant(s == QLatin1String("true")));
    if (s.size() >= 2 && s.startsWith(QLatin1Char('\'')) && s.endsWith(QLatin1Char('\'')))
        return take(gnomeGroup, key, QVariant(s.mid(1, s.size() - 2)));
    return take(gnomeGroup, key, QVariant());
}

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QString gsettings, Changed changed, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), gsettings_(std::move(gsettings)), changed_(std::move(changed)),
      pulse_(new QTimer(this)) {
    // A burst of changes (a theme switch sets several keys) is read once.
    pulse_->setSingleShot(true);
    pulse_->setInterval(50);
    connect(pulse_, &QTimer::timeout, this, [this] { readPortal(); });
}

void DesktopAppearance::start() {
    // QtDBus accepts a slot with fewer arguments than the signal, so the timer needs no adapter.
    bus_.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), pulse_, SLOT(start()));
    // GNOME's settings change through dconf's writer, which says so on the session bus.
    bus_.connect(QString(), QStringLiteral("/ca/desrt/dconf/Writer/user"), QStringLiteral("ca.desrt.dconf.Writer"),
                 QStringLiteral("Notify"), pulse_, SLOT(start()));
    readPortal();
}

void DesktopAppearance::readPortal() {
    ++reading_;
    auto next = std::make_shared<DesktopLook>();
    auto left = std::make_shared<int>(int(portalKeys().size()));
    auto answered = std::make_shared<bool>(false);
    for (const auto& [group, key] : portalKeys()) readOne(group, key, oldPortal_, next, left, answered);
}

void DesktopAppearance::readOne(const QString& group, const QString& key, bool oldMethod,
                                std::shared_ptr<DesktopLook> next, std::shared_ptr<int> left,
                                std::shared_ptr<bool> answered) {
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                               oldMethod ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call.setArguments({group, key});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), this);
    const std::uint64_t reading = reading_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, group, key, oldMethod, next, left, answered, reading] {
                watcher->deleteLater();
                if (reading != reading_) return; // a newer reading is under way
                const QDBusMessage reply = watcher->reply();
                if (reply.type() == QDBusMessage::ErrorMessage &&
                    reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") && !oldMethod) {
                    oldPortal_ = true;
                    return readOne(group, key, true, next, left, answered);
                }
                if (reply.type() == QDBusMessage::ReplyMessage) {
                    *answered = true;
                    if (!reply.arguments().isEmpty()) next->take(group, key, reply.arguments().first());
                } else if (reply.errorName().startsWith(QLatin1String("org.freedesktop.portal."))) {
                    *answered = true; // a portal that does not know the key is still the portal
                }
                if (--*left == 0) portalDone(*next, *answered);
            });
}

void DesktopAppearance::portalDone(const DesktopLook& next, bool answered) {
    portal_ = answered;
    if (answered || gsettings_.isEmpty()) return publish(next);
    readGnome();
}

void DesktopAppearance::readGnome() {
    const std::uint64_t reading = reading_;
    auto next = std::make_shared<DesktopLook>();
    auto left = std::make_shared<int>(3);
    for (const QString& key : {colorSchemeKey, animationsKey, overlayKey}) {
        auto* tool = new QProcess(this);
        tool->setProgram(gsettings_);
        tool->setArguments({QStringLiteral("get"), gnomeGroup, key});
        tool->setStandardErrorFile(QProcess::nullDevice());
        const auto done = [this, tool, key, next, left, reading] {
            tool->deleteLater();
            // A missing schema or key prints nothing useful and fails: no preference.
            if (tool->exitStatus() == QProcess::NormalExit && tool->exitCode() == 0)
                next->takePrinted(key, QString::fromUtf8(tool->readAllStandardOutput()));
            if (--*left == 0 && reading == reading_) publish(*next);
        };
        connect(tool, &QProcess::finished, this, done);
        connect(tool, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) done();
        });
        tool->start();
    }
}

void DesktopAppearance::publish(const DesktopLook& next) {
    if (published_ && next == look_) return;
    published_ = true;
    look_ = next;
    if (changed_) changed_(look_);
}

} // namespace sweeply
