#pragma once
#include <memory>
#include <optional>
#include <string>

namespace sweeply {

// Whether an X11 system tray (XEmbed) runs on the display named by `display` (else $DISPLAY): something
// owns the screen's _NET_SYSTEM_TRAY selection.
bool xembedTrayPresent(const std::optional<std::string>& display = std::nullopt);

// The announcements of X11 trays starting on a display: a tray that takes the selection says so to every
// client listening on the root window, so nobody has to ask the server again and again.
class XembedTrayWatch {
  public:
    enum class News { none, trayStarted, lost };
    // Null when the display cannot be reached.
    static std::unique_ptr<XembedTrayWatch> open(const std::optional<std::string>& display = std::nullopt);
    ~XembedTrayWatch();
    XembedTrayWatch(const XembedTrayWatch&) = delete;
    XembedTrayWatch& operator=(const XembedTrayWatch&) = delete;

    // Readable when something arrived: read it with `news`.
    int descriptor() const;
    // Everything that arrived since the last call, without waiting: a tray's announcement, or the
    // connection's end (after which the descriptor stays readable and is of no more use).
    News news();

  private:
    struct State;
    explicit XembedTrayWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace sweeply
