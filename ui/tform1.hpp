// The main window.
#pragma once

#include <QMainWindow>

#include "common/window.hpp"
#include "tables/form.hpp"

class QTabWidget;
class QTableView;
class QLabel;
class QProgressBar;

namespace tolvanek::ui {

class TableModel;

class TForm1 : public QMainWindow, public Window {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  Form& form() { return form_; }

  // Window
  void SetStatusText(const std::string& text) override;
  void SetProgressMax(int32_t max) override;
  void SetProgressPosition(int32_t position) override;
  void ProcessMessages() override;
  int32_t MetricIndex() override;
  std::string EditText(int number) override;
  bool AskYesNo(const std::string& question) override;
  void RedrawChart() override;
  uint32_t TickCount() override;

  // Tells every grid that its table may have changed.
  void RefreshGrids();

  QTabWidget* PageControl1 = nullptr;
  QTableView* StringGrid1 = nullptr;
  QTableView* StringGrid2 = nullptr;
  QTableView* StringGrid3 = nullptr;
  QTableView* StringGrid5 = nullptr;
  QLabel* StatusText = nullptr;
  QProgressBar* ProgressBar1 = nullptr;

 private:
  void FormCreate();
  QTableView* AddPage(const QString& caption, const QString& label, TableModel* model);

  Form form_;
  TableModel* models_[5] = {};
};

}  // namespace tolvanek::ui
