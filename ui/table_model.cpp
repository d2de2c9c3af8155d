#include "ui/table_model.hpp"

#include <QApplication>

#include "common/error.hpp"
#include "paint/display_text.hpp"
#include "ui/dialogs.hpp"

namespace tolvanek::ui {

TableModel::TableModel(Table& table, bool editable, QObject* parent)
    : QAbstractTableModel(parent), table_(table), editable_(editable) {
  shown_rows_ = table_.RowCount() - 1;
  shown_cols_ = table_.ColCount() - 1;
}

int TableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_rows_;
}

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_cols_;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return paint::BytesToDisplay(table_.CellView(index.column() + 1, index.row() + 1));
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || !editable_) return false;
  const int c = index.column() + 1;
  const int r = index.row() + 1;
  QString shown = paint::BytesToDisplay(table_.CellView(c, r));
  QString typed = value.toString();
  if (typed == shown) return false;  // unchanged: keep the bytes exactly
  QByteArray utf8 = typed.toUtf8();
  try {
    table_.SetCell(c, r, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  } catch (const std::exception& e) {
    // No room for the text: said as a command says it, the cell as it was.
    CurrentDialogs().ShowError(QApplication::activeWindow(), paint::BytesToDisplay(ReportText(FailureText(e))));
    return false;
  }
  emit dataChanged(index, index);
  return true;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return paint::BytesToDisplay(table_.CellView(section + 1, 0));
  return paint::BytesToDisplay(table_.CellView(0, section + 1));
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (editable_) f |= Qt::ItemIsEditable;
  return f;
}

void TableModel::Refresh() {
  const int rows = table_.RowCount() - 1;
  const int cols = table_.ColCount() - 1;
  if (cols != shown_cols_) {
    beginResetModel();
    shown_rows_ = rows;
    shown_cols_ = cols;
    endResetModel();
    return;
  }
  // Rows come and go at the end: the views keep where they were scrolled to.
  if (rows > shown_rows_) {
    beginInsertRows(QModelIndex(), shown_rows_, rows - 1);
    shown_rows_ = rows;
    endInsertRows();
  } else if (rows < shown_rows_) {
    beginRemoveRows(QModelIndex(), rows, shown_rows_ - 1);
    shown_rows_ = rows;
    endRemoveRows();
  }
  if (rows > 0 && cols > 0) emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
  if (cols > 0) emit headerDataChanged(Qt::Horizontal, 0, cols - 1);
  if (rows > 0) emit headerDataChanged(Qt::Vertical, 0, rows - 1);
}

}  // namespace tolvanek::ui
