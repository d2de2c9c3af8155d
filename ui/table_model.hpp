// A Qt model over one of the core's tables. Row 0 and column 0 of the table
// (the labels) are the view's headers; the objects and their cells are the
// model's rows and columns. The model holds no copy: it reads the table.
#pragma once

#include <QAbstractTableModel>

#include "tables/table.hpp"

namespace tolvanek::ui {

class TableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  TableModel(Table& table, bool editable, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Tells the views that the table may have changed (counts or cells): rows
  // added or taken at the end as such, a new column count as a new table.
  void Refresh();
  Table& table() { return table_; }

 private:
  Table& table_;
  bool editable_;
  int shown_rows_ = 0;
  int shown_cols_ = 0;
};

}  // namespace tolvanek::ui
