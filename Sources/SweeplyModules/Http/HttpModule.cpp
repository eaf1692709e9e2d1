// sweeply-http.so: the app's HTTP requests, each through a QNetworkAccessManager of its own on the
// thread that made it, so that no cache, cookie or connection is shared between requests or threads.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QVariant>
#include <functional>
#include <utility>

#include "Modules/HttpApi.hpp"

namespace sweeply {
namespace {

class Request : public QObject {
  public:
    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    std::function<void(HttpReply)> done;
    bool answering = false; // inside `done`
};

HttpReply::Failure failureOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError:
        return HttpReply::Failure::none;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return HttpReply::Failure::unreachable;
    default:
        return HttpReply::Failure::other;
    }
}

void* get(const QUrl& url, int timeoutMs, std::function<void(HttpReply)> done) {
    auto* r = new Request;
    r->done = std::move(done);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r->reply = r->manager.get(request);
    QObject::connect(r->reply, &QNetworkReply::finished, r, [r] {
        QNetworkReply* reply = r->reply;
        QObject::disconnect(reply, nullptr, r, nullptr);
        HttpReply out;
        out.failure = failureOf(reply->error());
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->isOpen()) out.body = reply->readAll(); // a reply that failed early has nothing to read
        if (out.failure != HttpReply::Failure::none) out.error = reply->errorString();
        const auto done = std::move(r->done);
        r->answering = true;
        done(std::move(out));
        r->answering = false;
    });
    return r;
}

void release(void* handle) {
    auto* r = static_cast<Request*>(handle);
    // Released from inside `done`: the reply is still announcing its end, so it goes once that is over.
    if (r->answering) {
        r->deleteLater();
        return;
    }
    QObject::disconnect(r->reply, nullptr, r, nullptr);
    if (!r->reply->isFinished()) r->reply->abort();
    delete r;
}

const HttpApi api{&get, &release};

} // namespace
} // namespace sweeply

extern "C" __attribute__((visibility("default"))) const sweeply::HttpApi* sweeply_http() {
    return &sweeply::api;
}
