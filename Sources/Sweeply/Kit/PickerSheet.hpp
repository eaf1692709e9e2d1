#pragma once
#include <QDialog>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kit/ItemKind.hpp"
#include "Model/AllowCandidates.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace sweeply {

// The modal sheet in which the user ticks entries to add to a settings list, and, for sites, types
// one by hand. Search text, ticks and typed text live only while it is open.
class PickerSheet : public QDialog {
  public:
    struct Options {
        QString title;
        ItemKind kind = ItemKind::idleApp;
        std::optional<std::vector<AllowCandidate>> rows; // absent while the caller still gathers them
        std::optional<QString> typedPlaceholder;          // present: a field for one typed site
        std::function<void()> chooseFile;                 // set: offers "Choose a program file…"
        std::function<void(std::vector<std::string>)> add;
    };
    explicit PickerSheet(Options, QWidget* parent = nullptr);

    // The caller's gathered candidates, replacing "Reading…".
    void setRows(std::vector<AllowCandidate>);

    // The ticked values in code-point order, then the host of the typed site when typing, when it is
    // a site name and when it is not ticked already.
    static std::vector<std::string> values(const std::set<std::string>& picked, const std::string& typed,
                                           bool typing);
    // Rows whose title or note holds the query, case-insensitively; all rows for an empty query.
    static std::vector<AllowCandidate> filtered(const std::optional<std::vector<AllowCandidate>>& rows,
                                                const QString& query);
    static QString addTitle(std::size_t count);

    // For tests and the screens: the current state as the sheet shows it.
    QString addButtonText() const;
    bool addEnabled() const;
    QString listState() const; // "rows", or the centred text shown instead
    QString typedError() const; // why the typed text is no site; empty when it is one or nothing is typed
    void setQuery(const QString&);
    void setTyped(const QString&);
    void tick(const std::string& value, bool on);

  private:
    std::vector<std::string> current() const;
    void rebuild();
    void refreshButton();
    void commit();

    Options options_;
    std::set<std::string> picked_;
    QLineEdit* typed_ = nullptr;
    QLabel* typedError_ = nullptr;
    QLineEdit* query_;
    QStackedWidget* area_;
    QLabel* message_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QPushButton* addButton_;
};

} // namespace sweeply
