#pragma once
// One side of a captured flow inside the drawer: a toolbar (title, part picker, notes) over the chosen
// part. Bodies and raw messages are rendered away from the main thread after a short pause, and each
// result is shown only while it matches what is on screen.
#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>

#include "Capture/FlowDetailTexts.hpp"
#include "Capture/RenderedBody.hpp"

class QHBoxLayout;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace sweeply {

class PillTabs;

class FlowSide : public QWidget {
  public:
    static constexpr int pauseMs = 80; // absorbs quick part switches and bursts of body growth

    FlowSide(std::shared_ptr<const Flow> flow, FlowDetailSide side, QWidget* parent = nullptr);
    ~FlowSide() override;

    // The drawer's redraw. Chosen part and tree switch stay; rendering starts again only when the
    // render key changed.
    void setFlow(std::shared_ptr<const Flow> flow);

    FlowDetailSide side() const { return side_; }
    FlowDetailPart part() const { return part_; }
    void setPart(FlowDetailPart); // as the picker does; parts this side does not offer are ignored
    bool tree() const { return tree_; }
    void setTree(bool); // as the "Tree" switch does

    // Absent for a tunnel, for headers, query and cookies, and for a WebSocket flow's response body.
    std::optional<RenderedBody::Key> key() const;
    const std::optional<RenderedBody>& rendered() const { return rendered_; }
    const std::optional<QImage>& image() const { return image_; }
    // Renders started so far (a run cancelled during its pause does not count).
    int renders() const { return renders_; }
    // Waits, handling events, until no render is pending; false when it took longer than the limit.
    bool settle(int timeoutMs = 5000);

    // The title above the part picker; left out where the drawer's switch names the side shown.
    void setTitleShown(bool);
    // A control at the front of the part picker's row (the drawer's side switch); null takes it out and
    // leaves it to the caller to place. The width the side needs with that control there.
    void setLead(QWidget*);
    QWidget* lead() const { return lead_; }
    int widthWithLead(const QWidget*) const;

  private:
    struct Job;
    struct Link;
    class MessageList;
    class MessageView;
    void restart();
    void cancel();
    void run();
    void finished(std::uint64_t ticket, std::optional<RenderedBody>, std::optional<QImage>);
    void updateNotes();
    void rebuildContent(bool force = false);
    QWidget* renderedContent();
    QWidget* messageList();
    bool followMessages();

    std::shared_ptr<const Flow> flow_;
    FlowDetailSide side_;
    FlowDetailPart part_;
    bool tree_ = false;
    std::optional<RenderedBody> rendered_;
    std::optional<QImage> image_;
    std::optional<RenderedBody::Key> running_; // the key the current job renders
    std::shared_ptr<Job> job_;
    std::shared_ptr<Link> link_;
    std::uint64_t ticket_ = 0;
    int renders_ = 0;
    std::uint64_t renderedGeneration_ = 0;
    std::optional<std::size_t> contentStamp_;
    QTimer* pause_ = nullptr;
    PillTabs* picker_ = nullptr;
    QLabel* title_ = nullptr;
    QHBoxLayout* toolbar_ = nullptr;
    QWidget* lead_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* dropped_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    MessageList* messages_ = nullptr; // a WebSocket connection's list, while it is the content
    MessageView* messageView_ = nullptr;
};

// What a growing list of WebSocket messages does as rows arrive at its end. Scrolled to its end it follows
// them, like a log's reader waiting for the newest lines, and a current row on the newest goes on with the
// newest (End and Ctrl+End start that); a current row the reader stepped to from there (Up) stays in view,
// so the list stops following. A current row out of view is not where the reader looks. Elsewhere the list
// stays where the reader put it.
struct MessagesFollow {
    bool scroll = false;  // to the end, with the new rows
    bool current = false; // the current row onto the newest
    bool operator==(const MessagesFollow&) const = default;
};
MessagesFollow messagesFollow(bool atEnd, std::optional<int> current, int newest, bool currentInView);

// Decodes an image body within an allocation limit; a null image when it cannot be shown.
QImage decodeBodyImage(const Bytes&);

} // namespace sweeply
