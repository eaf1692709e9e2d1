#pragma once
// The small editor of the two HTTPS decryption lists that the Requests toolbar opens below its SSL
// Proxying button. It keeps nothing of its own: the lists are read from the engine's settings on every
// change and every edit goes through SslRuleEdits.
#include <QWidget>
#include <memory>

#include "Base/Observers.hpp"
#include "Capture/SslRuleEdits.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace sweeply {

class Engine;
class ProxyController;

// Edits that save through the engine and send to the capture controller.
SslRulesTarget sslRulesTarget(const std::shared_ptr<Engine>&, const std::shared_ptr<ProxyController>&);

class SslRulesPopover : public QWidget {
  public:
    SslRulesPopover(std::shared_ptr<Engine>, std::shared_ptr<ProxyController>, QWidget* parent = nullptr);
    ~SslRulesPopover() override;

    static constexpr int width = 340;

    QLineEdit* field() const { return field_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* restoreButton() const { return restore_; }
    // The refusal of the last typed entry; hidden while there is none.
    QLabel* message() const { return message_; }

    // Opens a popover below `anchor`; it closes on a click outside and deletes itself.
    static QWidget* popUp(QWidget* anchor, std::shared_ptr<Engine>, std::shared_ptr<ProxyController>);

  private:
    void addTyped();
    void rebuild();
    void fill(QVBoxLayout* list, const std::vector<std::string>& hosts, SslList kind);

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<ProxyController> proxy_;
    QLineEdit* field_;
    QPushButton* add_;
    QPushButton* restore_;
    QLabel* message_;
    QVBoxLayout* decrypt_;
    QVBoxLayout* never_;
    Observers::Token configToken_ = 0;
};

} // namespace sweeply
