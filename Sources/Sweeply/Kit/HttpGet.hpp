#pragma once
// HTTP requests through sweeply-http.so (Modules/HttpApi.hpp), which the first request loads.
#include <QUrl>
#include <functional>

#include "Modules/HttpApi.hpp"

class QObject;

namespace sweeply {

// A GET of `url` that fails once `timeoutMs` pass without data, never answered from a cache. `done` comes
// once, from the event loop of the calling thread, which must be `context`'s; destroying `context` first
// cancels the request. When the module cannot be loaded, `done` gets Failure::unavailable and an error
// that names it.
void httpGet(QObject* context, const QUrl& url, int timeoutMs, std::function<void(HttpReply)> done);

} // namespace sweeply
