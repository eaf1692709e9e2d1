#pragma once
// The HTTP client, built as sweeply-http.so: QtNetwork, and with it Kerberos and the proxy resolver, is
// loaded only when the first request is made. The app reaches it through Kit/HttpGet.hpp.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

namespace sweeply {

struct HttpReply {
    enum class Failure {
        none,
        unreachable, // no name, no network, or the network dropped: the host is not to be had from here
        other,       // refused, timed out, a TLS or HTTP error, cancelled
        unavailable, // the module itself could not be loaded; `error` says why
    };
    Failure failure = Failure::other;
    int status = 0; // the HTTP status, 0 when none came
    QByteArray body; // what arrived, also with a failure
    QString error;   // empty without a failure
};

struct HttpApi {
    // Starts a GET of `url` that fails once `timeoutMs` pass without data; nothing is taken from or kept
    // in a cache. `done` comes once, from this thread's event loop, unless the request is released first.
    // The answer is the request's handle.
    void* (*get)(const QUrl& url, int timeoutMs, std::function<void(HttpReply)> done);
    // Ends the request if it still runs (`done` then never comes) and frees it; once per handle, on the
    // thread that started it. Allowed from inside `done`.
    void (*release)(void* request);
};

} // namespace sweeply
