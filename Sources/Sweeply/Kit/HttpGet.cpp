#include "Kit/HttpGet.hpp"

#include <QObject>
#include <QString>
#include <QTimer>
#include <string>
#include <utility>

#include "Kit/LazyModule.hpp"

namespace sweeply {

namespace {

// A request tied to its context: it ends with the context, or is freed once it answered.
class Pending : public QObject {
  public:
    Pending(QObject* context, const HttpApi* api) : QObject(context), api_(api) {}
    ~Pending() override {
        if (handle_) api_->release(handle_);
    }
    void start(const QUrl& url, int timeoutMs, std::function<void(HttpReply)> done) {
        handle_ = api_->get(url, timeoutMs, [this, done = std::move(done)](HttpReply reply) {
            deleteLater();
            done(std::move(reply));
        });
    }

  private:
    const HttpApi* api_;
    void* handle_ = nullptr;
};

} // namespace

void httpGet(QObject* context, const QUrl& url, int timeoutMs, std::function<void(HttpReply)> done) {
    std::string error;
    const auto* api = moduleApi<HttpApi>("sweeply-http.so", "sweeply_http", &error);
    if (!api) {
        QTimer::singleShot(0, context, [done = std::move(done), error = QString::fromStdString(error)] {
            done(HttpReply{.failure = HttpReply::Failure::unavailable, .error = error});
        });
        return;
    }
    (new Pending(context, api))->start(url, timeoutMs, std::move(done));
}

} // namespace sweeply
