#pragma once
// The classes of process the system never acts on, with how many of each run now; the Settings pane
// hosts it and supplies the allowlist link's action.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Model/ProtectedSummary.hpp"

class QVBoxLayout;

namespace sweeply {

class Engine;

namespace ProtectedTexts {
struct KindText {
    std::string title, symbol, explanation;
};
KindText of(ProtectedRow::Kind);
// The rows to list: every kind, bare, before the first sample; else the summary's rows.
std::vector<std::pair<ProtectedRow::Kind, std::optional<ProtectedRow>>> rows(const std::optional<Snapshot>&);
// "a, b, c, +4"; absent without examples.
std::optional<std::string> examples(const ProtectedRow&);
std::string count(const ProtectedRow&); // "7 now"
inline constexpr const char* footer = "These cannot be turned off. To protect more, use the ";
} // namespace ProtectedTexts

class ProtectedSection : public QWidget {
  public:
    ProtectedSection(std::shared_ptr<Engine>, std::function<void()> showAllowlist, QWidget* parent = nullptr);
    ~ProtectedSection() override;
    // Called by the footer's "Allowlist" link; the host may set it after making the section.
    std::function<void()> showAllowlist;
    QWidget* allowlistLink() const { return link_; }

  private:
    void rebuild();

    std::shared_ptr<Engine> engine_;
    std::uint64_t token_ = 0;
    QVBoxLayout* rowsLayout_;
    QWidget* link_;
};

} // namespace sweeply
