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

    // The title goes above the part picker, where half a drawer has room for every part, or beside
    // it, where a side has the drawer's whole width and the height is short.
    void setTitleBeside(bool);
    bool titleBeside() const { return titleBeside_; }
    int widthWithTitleBeside() const;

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
    bool titleBeside_ = false;
    QLabel* error_ = nullptr;
    QLabel* dropped_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    MessageList* messages_ = nullptr; // a WebSocket connection's list, while it is the content
    MessageView* messageView_ = nullptr;
};

// Decodes an image body within an allocation limit; a null image when it cannot be shown.
QImage decodeBodyImage(const Bytes&);

} // namespace sweeply
