// Connected sockets, plain or TLS, and buffered reads from them.
#pragma once
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Common.hpp"

namespace sweeply::proxy {

// A socket BIO that first serves bytes already read from the socket (a client may send its TLS hello
// in the same packet as CONNECT).
struct FdBioState {
    int fd;
    std::string prefix;
    std::size_t at = 0;
};

inline int fdBioRead(BIO* b, char* out, int len) {
    auto* s = static_cast<FdBioState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (s->at < s->prefix.size()) {
        const auto n = std::min(std::size_t(len), s->prefix.size() - s->at);
        std::memcpy(out, s->prefix.data() + s->at, n);
        s->at += n;
        if (s->at == s->prefix.size()) std::string().swap(s->prefix), s->at = 0;
        return int(n);
    }
    for (;;) {
        const auto n = ::recv(s->fd, out, std::size_t(len), 0);
        if (n < 0 && errno == EINTR) continue;
        // The idle limit passed: retryable, so that a reader allowed to wait longer can go on.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
        return n < 0 ? -1 : int(n);
    }
}

inline int fdBioWrite(BIO* b, const char* in, int len) {
    auto* s = static_cast<FdBioState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        const auto n = ::send(s->fd, in, std::size_t(len), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : int(n);
    }
}

inline long fdBioCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

inline int fdBioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

inline int fdBioDestroy(BIO* b) {
    delete static_cast<FdBioState*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

inline BIO* fdBio(int fd, std::string prefix) {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sweeply socket");
        BIO_meth_set_read(m, fdBioRead);
        BIO_meth_set_write(m, fdBioWrite);
        BIO_meth_set_ctrl(m, fdBioCtrl);
        BIO_meth_set_create(m, fdBioCreate);
        BIO_meth_set_destroy(m, fdBioDestroy);
        return m;
    }();
    BIO* b = BIO_new(method);
    BIO_set_data(b, new FdBioState{fd, std::move(prefix)});
    return b;
}

// A connected socket, plain or TLS; blocking, with the idle limit on every read and write.
class Stream {
  public:
    explicit Stream(int fd) : fd_(fd) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (ssl_) SSL_free(ssl_);
    }

    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_; }

    // The TLS server side, over `prefix` and then the socket.
    bool accept(SSL_CTX* ctx, std::string prefix) {
        ssl_ = SSL_new(ctx);
        BIO* b = fdBio(fd_, std::move(prefix));
        SSL_set_bio(ssl_, b, b);
        const bool ok = SSL_accept(ssl_) == 1;
        if (!ok) ERR_clear_error();
        return ok;
    }
    // The TLS client side; `prepare` names the server before the handshake.
    template <class F> bool connect(SSL_CTX* ctx, F&& prepare) {
        ssl_ = SSL_new(ctx);
        BIO* b = fdBio(fd_, {});
        SSL_set_bio(ssl_, b, b);
        prepare(ssl_);
        return SSL_connect(ssl_) == 1;
    }

    // Bytes read (> 0), 0 at the end of the stream, -1 on an error or after the idle limit.
    long read(char* p, std::size_t n) {
        if (ssl_) {
            const int r = SSL_read(ssl_, p, int(std::min<std::size_t>(n, INT_MAX)));
            if (r > 0) return r;
            const int err = SSL_get_error(ssl_, r);
            ERR_clear_error();
            if (err == SSL_ERROR_WANT_READ) errno = EAGAIN;
            return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        for (;;) {
            const auto r = ::recv(fd_, p, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return long(r);
        }
    }

    bool write(const char* p, std::size_t n) {
        while (n) {
            long r;
            if (ssl_) {
                r = SSL_write(ssl_, p, int(std::min<std::size_t>(n, 1u << 30)));
                if (r <= 0) ERR_clear_error();
            } else {
                r = ::send(fd_, p, n, MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) continue;
            }
            if (r <= 0) return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }
    bool write(std::string_view s) { return write(s.data(), s.size()); }

    bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
    // After the socket turned readable: whether a read would now return data or the end, rather than
    // wait (TLS records such as session tickets carry no data).
    bool hasData() {
        if (!ssl_ || SSL_pending(ssl_) > 0) return true;
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        char c;
        const int r = SSL_peek(ssl_, &c, 1);
        const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
        ERR_clear_error();
        ::fcntl(fd_, F_SETFL, flags);
        return err != SSL_ERROR_WANT_READ;
    }
    // Whether something can be read (or the end seen) within `ms`.
    bool readable(int ms) const {
        if (pending()) return true;
        pollfd p{fd_, POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        return r > 0;
    }
    // The end of our sending side: close_notify for TLS, a half-close for plain sockets. Said once: a
    // second SSL_shutdown would wait for the peer's close_notify, holding the connection open.
    void endWrite() {
        if (ssl_) {
            if (!(SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN)) SSL_shutdown(ssl_);
            ERR_clear_error();
        } else {
            ::shutdown(fd_, SHUT_WR);
        }
    }

  private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// Buffered reads from a stream; holds at most one head plus one read.
class Reader {
  public:
    explicit Reader(Stream& s) : s_(s) {}
    Stream& stream() { return s_; }
    std::size_t size() const { return end_ - begin_; }
    const char* data() const { return mem_.get() + begin_; }
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // Reads once more: bytes read, 0 at the end, -1 on an error or after the idle limit.
    long fill(std::size_t want = kChunk) {
        if (begin_ > 0 && cap_ - end_ < want) {
            std::memmove(mem_.get(), mem_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (cap_ - end_ < want) {
            const auto cap = std::max(end_ + want, cap_ * 2);
            auto mem = std::make_unique_for_overwrite<char[]>(cap);
            if (end_ > begin_) std::memcpy(mem.get(), mem_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            mem_ = std::move(mem);
            cap_ = cap;
        }
        const long n = s_.read(mem_.get() + end_, want);
        if (n > 0) end_ += std::size_t(n);
        return n;
    }
    // Gives back the buffer's memory when nothing is buffered.
    void release() {
        if (begin_ != end_) return;
        mem_.reset();
        cap_ = begin_ = end_ = 0;
    }
    // Everything buffered, taken out.
    std::string take() {
        std::string out(data(), size());
        begin_ = end_ = 0;
        return out;
    }
    bool ready(int ms) const { return size() > 0 || s_.readable(ms); }

  private:
    Stream& s_;
    std::unique_ptr<char[]> mem_;
    std::size_t cap_ = 0, begin_ = 0, end_ = 0;
};

} // namespace sweeply::proxy
