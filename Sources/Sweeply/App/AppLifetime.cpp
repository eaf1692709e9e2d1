#include "App/AppLifetime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sweeply {

namespace {

constexpr std::array<int, 3> quitSignals = {SIGTERM, SIGINT, SIGHUP};

int wakeFds[2] = {-1, -1};
struct sigaction previous[quitSignals.size()];

void onSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(wakeFds[1], &byte, 1); // async-signal-safe; a full pipe already holds a request
    errno = saved;
}

std::mutex saveLock;
std::function<void()> pendingSave;

void saveNow() {
    std::function<void()> save;
    {
        std::lock_guard hold(saveLock);
        save = std::move(pendingSave);
        pendingSave = nullptr;
    }
    if (save) save();
}

QtMessageHandler earlierHandler = nullptr;
std::function<void()> onDisplayLost;
std::atomic<bool> displayGone{false};

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (earlierHandler)
        earlierHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    // Qt calls exit() right after this report; what the finish posts may report again, once is enough.
    if (!displayLostMessage(message) || displayGone.exchange(true)) return;
    if (onDisplayLost) onDisplayLost();
    saveNow();
    std::fprintf(stderr, "Sweeply: the display is gone; everything is saved.\n");
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

bool displayLostMessage(const QString& message) {
    return message.contains(QStringLiteral("X11 connection broke")) ||
           message.contains(QStringLiteral("Wayland connection broke"));
}

void endWhenDisplayLost(std::function<void()> finish) {
    onDisplayLost = std::move(finish);
    earlierHandler = qInstallMessageHandler(watchMessages);
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(wakeFds[0], &byte, 1) == 1) received_ = byte;
        QCoreApplication::quit();
        if (onQuit_) onQuit_();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < quitSignals.size(); ++i) ::sigaction(quitSignals[i], &action, &previous[i]);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    for (std::size_t i = 0; i < quitSignals.size(); ++i) ::sigaction(quitSignals[i], &previous[i], nullptr);
    delete notifier_;
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
}

void saveOnEveryExit(std::function<void()> save) {
    static std::once_flag registered;
    {
        std::lock_guard hold(saveLock);
        pendingSave = std::move(save);
    }
    std::call_once(registered, [] { std::atexit(saveNow); });
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, saveNow);
}

} // namespace sweeply
