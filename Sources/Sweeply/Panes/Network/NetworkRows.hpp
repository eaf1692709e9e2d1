#pragma once
// The Network pane's long lists as model/view: the Apps tab's entries and connections and the Ports
// tab's rows, each painted by a delegate from values the pure half made, plus the row motion they
// share. A list is rebuilt once per sample; only the rows on screen are painted.
#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kit/RowList.hpp"
#include "Network/AppTraffic.hpp"
#include "Network/PortRows.hpp"

class QAbstractItemView;
class QListView;

namespace sweeply {

// The row's id, for motion and tests.
inline constexpr int rowIDRole = Qt::UserRole + 1;

// Rows enter by fading in from 8 px above their place and leave by fading out while shrinking to
// 97 %; under reduce motion they simply appear and vanish. The list's first fill does not move.
class ListMotion {
  public:
    explicit ListMotion(QAbstractItemView* view);
    ~ListMotion();
    // Call just before the model takes `next`: pictures of the rows about to go are taken here.
    void before(const std::vector<std::string>& next);
    // Call right after: the rows that are new start entering.
    void after(const std::vector<std::string>& next);
    // 0 at the start of an entrance, 1 when settled (and for every row that is not entering).
    double entered(const std::string& id) const;

  private:
    QAbstractItemView* view_;
    std::vector<std::string> ids_;
    bool filled_ = false;
    std::map<std::string, double> entering_;
    QPointer<QVariantAnimation> clock_;
};

// Sizes a list that scrolls with its pane to the height of all its rows.
void fitHeight(QListView*);

// ---- Apps ----------------------------------------------------------------------------------------

class AppRowsModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void reset(std::vector<AppTraffic> apps, std::optional<std::string> picked);
    void setPicked(std::optional<std::string>);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex&, int role) const override;
    const AppTraffic& entry(int row) const { return apps_[std::size_t(row)]; }
    bool picked(int row) const { return picked_ && entry(row).id == *picked_; }
    std::vector<std::string> ids() const { return ids(apps_); }
    static std::vector<std::string> ids(const std::vector<AppTraffic>&);

  private:
    std::vector<AppTraffic> apps_;
    std::optional<std::string> picked_;
};

class AppRowDelegate : public QStyledItemDelegate {
  public:
    AppRowDelegate(const ListMotion& motion, std::function<void(const std::string& id)> pick, QObject* parent = nullptr);
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override;
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override;
    bool helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex&) override;
    // Space or Enter on a row picks it, as a click does.
    void activate(const QModelIndex&) const;

  private:
    const ListMotion& motion_;
    std::function<void(const std::string&)> pick_;
};

struct ConnRow {
    TrafficConn conn;
    std::string remote; // with the host name once one is known
};

class ConnRowsModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void reset(const std::vector<TrafficConn>& conns, const std::map<std::string, std::string>& names);
    // Host names landed: only the remote texts change.
    void rename(const std::map<std::string, std::string>& names);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex&, int role) const override;
    const ConnRow& row(int i) const { return rows_[std::size_t(i)]; }
    std::vector<std::string> ids() const;
    static std::vector<std::string> ids(const std::vector<TrafficConn>&);

  private:
    std::vector<ConnRow> rows_;
};

class ConnRowDelegate : public QStyledItemDelegate {
  public:
    explicit ConnRowDelegate(const ListMotion& motion, QObject* parent = nullptr);
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override;
    bool helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex&) override;

  private:
    const ListMotion& motion_;
};

// ---- Ports ---------------------------------------------------------------------------------------

class PortRowsModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void reset(std::vector<PortRow> rows, std::function<std::string(Date)> time);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex&, int role) const override;
    const PortRow& row(int i) const { return rows_[std::size_t(i)]; }
    const std::string& status(int i) const { return status_[std::size_t(i)]; }
    std::vector<std::string> ids() const;
    static std::vector<std::string> ids(const std::vector<PortRow>&);

  private:
    std::vector<PortRow> rows_;
    std::vector<std::string> status_;
};

struct PortRowHooks {
    std::function<bool(const std::string& id)> picked;
    std::function<void(const std::string& id, bool on, bool shift)> pick;
    std::function<void(std::uint16_t port)> open;
    std::function<void(std::int32_t pid)> stop;
};

class PortRowDelegate : public QStyledItemDelegate {
  public:
    static constexpr double spacing = 12;
    PortRowDelegate(const ListMotion& motion, PortRowHooks hooks, QObject* parent = nullptr);
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override;
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override;
    bool helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex&) override;
    // The row's controls for the keyboard: pick, Open, Stop (a development server's row only).
    std::vector<RowList::Part> parts(const QModelIndex&, const QRect& rect) const;

  private:
    const ListMotion& motion_;
    PortRowHooks hooks_;
};

} // namespace sweeply
