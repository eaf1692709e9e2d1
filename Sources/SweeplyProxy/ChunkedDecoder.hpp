// Chunked transfer coding, followed as it passes.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>


namespace sweeply::proxy {

// Follows chunked framing byte by byte to find where the message ends; hands over the data bytes.
class ChunkedDecoder {
  public:
    bool done() const { return state_ == Done; }
    bool bad() const { return state_ == Bad; }
    // Consumes from `p` up to the end of the message; the number of bytes that belong to it.
    template <class F> std::size_t feed(const char* p, std::size_t n, F&& onData) {
        std::size_t i = 0;
        while (i < n && state_ != Done && state_ != Bad) {
            if (state_ == Data) {
                const auto take = std::size_t(std::min<std::uint64_t>(left_, n - i));
                onData(p + i, take);
                i += take;
                left_ -= take;
                if (left_ == 0) state_ = DataEnd;
                continue;
            }
            const char c = p[i++];
            switch (state_) {
            case Size:
                if (std::isxdigit(static_cast<unsigned char>(c))) {
                    if (++digits_ > 15) state_ = Bad;
                    left_ = left_ * 16 + std::uint64_t(std::isdigit(static_cast<unsigned char>(c))
                                                           ? c - '0'
                                                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
                } else if (digits_ && (c == ';' || c == ' ' || c == '\t')) {
                    state_ = Extension;
                } else if (digits_ && c == '\r') {
                    state_ = SizeLf;
                } else if (digits_ && c == '\n') {
                    sizeDone();
                } else {
                    state_ = Bad;
                }
                break;
            case Extension:
                if (c == '\n') sizeDone();
                break;
            case SizeLf:
                if (c == '\n') sizeDone();
                else state_ = Bad;
                break;
            case DataEnd:
                if (c == '\r') state_ = DataLf;
                else if (c == '\n') state_ = Size;
                else state_ = Bad;
                break;
            case DataLf:
                state_ = c == '\n' ? Size : Bad;
                break;
            case TrailerStart:
                if (c == '\r') state_ = FinalLf;
                else if (c == '\n') state_ = Done;
                else state_ = Trailer;
                break;
            case Trailer:
                if (c == '\n') state_ = TrailerStart;
                break;
            case FinalLf:
                state_ = c == '\n' ? Done : Bad;
                break;
            default:
                break;
            }
        }
        return i;
    }

  private:
    void sizeDone() {
        state_ = left_ ? Data : TrailerStart;
        digits_ = 0;
    }
    enum State { Size, Extension, SizeLf, Data, DataEnd, DataLf, TrailerStart, Trailer, FinalLf, Done, Bad };
    State state_ = Size;
    std::uint64_t left_ = 0;
    int digits_ = 0;
};

} // namespace sweeply::proxy
