#include "ui/tform1.hpp"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/table_model.hpp"

namespace tolvanek::ui {

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tolvanek"));
  resize(885, 671);
  form_.window = this;
  for (int n = 1; n <= 5; ++n) models_[n - 1] = new TableModel(form_.Grid(n), n != 4, this);

  PageControl1 = new QTabWidget(this);
  StringGrid1 = AddPage(QStringLiteral("TRN"), QStringLiteral("System treningowy (TRN)"), models_[0]);
  StringGrid2 = AddPage(QStringLiteral("TST"), QStringLiteral("System testowy (TST)"), models_[1]);
  StringGrid3 = AddPage(QStringLiteral("TST valid"),
                        QStringLiteral("System testowy walidacyjny (TST valid)"), models_[2]);
  StringGrid5 = AddPage(QStringLiteral("TRN1"), QStringLiteral("Nowy system treningowy (TRN1)"), models_[4]);
  setCentralWidget(PageControl1);

  StatusText = new QLabel(this);
  StatusText->setMinimumWidth(100);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMinimum(0);
  ProgressBar1->setValue(0);
  statusBar()->addWidget(StatusText);
  statusBar()->addWidget(ProgressBar1, 1);

  FormCreate();
}

TForm1::~TForm1() = default;

QTableView* TForm1::AddPage(const QString& caption, const QString& label, TableModel* model) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(label));
  auto* view = new QTableView;
  view->setModel(model);
  view->horizontalHeader()->setDefaultSectionSize(48);
  layout->addWidget(view, 1);
  PageControl1->addTab(page, caption);
  return view;
}

void TForm1::FormCreate() {
  form_.LoadStartupFiles(".");
  form_.uruchomiony = false;
  RefreshGrids();
}

void TForm1::RefreshGrids() {
  for (auto* m : models_) m->Refresh();
}

void TForm1::SetStatusText(const std::string& text) { StatusText->setText(QString::fromUtf8(text)); }
void TForm1::SetProgressMax(int32_t max) { ProgressBar1->setMaximum(max); }
void TForm1::SetProgressPosition(int32_t position) { ProgressBar1->setValue(position); }
void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }
int32_t TForm1::MetricIndex() { return 3; }
std::string TForm1::EditText(int number) {
  static const char* const kDefaults[] = {"5", "40", "40", "10", "1"};
  return (number >= 1 && number <= 5) ? kDefaults[number - 1] : "";
}
bool TForm1::AskYesNo(const std::string& question) {
  return QMessageBox::question(this, QString(), QString::fromUtf8(question)) != QMessageBox::No;
}
void TForm1::RedrawChart() {}
uint32_t TForm1::TickCount() { return SteadyTickCount(); }

}  // namespace tolvanek::ui
