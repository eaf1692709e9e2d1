#include "App/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <QThread>

#include "Browser/BridgeWire.hpp"

namespace sweeply {

namespace {

constexpr char showRequest[] = "show\n";
constexpr char shownReply[] = "shown\n";

QString socketName(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / "instance.sock").string());
}

} // namespace

SingleInstance::SingleInstance(const std::filesystem::path& folder, QObject* parent)
    : QObject(parent), folder_(folder) {
    if (!BridgeWire::preparePrivateFolder(folder_)) return;
    lockFd_ = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        first_ = false;
        return;
    }
    // Holding the lock, a socket left by a copy that crashed is ours to replace.
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketName(folder_));
    server_->listen(socketName(folder_));
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (auto* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) return;
                const auto line = peer->readLine(64);
                if (line != showRequest) {
                    peer->disconnectFromServer();
                    return;
                }
                if (show_) show_();
                peer->write(shownReply);
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::handOver(int waitMs) const {
    // The first copy may hold the lock a moment before it listens.
    const QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketName(folder_));
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(showRequest);
            socket.flush();
            while (!socket.canReadLine() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            }
            return socket.canReadLine() && socket.readLine(64) == shownReply;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace sweeply
