// Start and Stop through their buttons, and the commands a user gives while
// a run lets window events run.
#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <set>

#include "tests/ui/window_fixture.hpp"
#include "ui/chart_image.hpp"
#include "ui/status_bar.hpp"

namespace tolvanek::ui::testing {
namespace {

const QString kIris = QStringLiteral(TOLVANEK_EXAMPLES_DIR "/iris");

// Acts inside the window's event handling while a run is going: `step` is
// called each time the run lets events run, and returns true when it has done
// its part; then the next step takes over.
class DuringRun {
 public:
  static constexpr int kGiveUp = 300000;  // test objects: the run is stopped
  DuringRun(TForm1& w, std::vector<std::function<bool()>> steps) : w_(w), steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(0);
  }
  // How many steps were done, and how often events ran after the last one.
  size_t done() const { return next_; }
  int ticks_after_last() const { return ticks_after_last_; }
  int ticks() const { return ticks_; }

 private:
  void Tick() {
    if (!w_.InStart()) return;
    ++ticks_;
    if (ticks_ == kGiveUp) {
      ADD_FAILURE() << "the run did not come to its end; stopped";
      w_.Button5->click();
      return;
    }
    if (next_ == steps_.size()) {
      ++ticks_after_last_;
      return;
    }
    if (steps_[next_]()) ++next_;
  }
  TForm1& w_;
  std::vector<std::function<bool()>> steps_;
  QTimer timer_;
  size_t next_ = 0;
  int ticks_ = 0;
  int ticks_after_last_ = 0;
};

bool Equal(const Table& a, const Table& b) {
  return a.ColCount() == b.ColCount() && a.RowCount() == b.RowCount() && TableText(a) == TableText(b);
}

int CountPixels(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

class RunTest : public WindowTest {
 protected:
  TForm1& MakeRunWindow(const QString& dir = kIris) {
    TForm1& w = MakeWindow(dir);
    w.form().random.fixed_seed = 20240611;  // the same run every time
    return w;
  }
  bool InTrial(TForm1& w) { return w.StatusBar1->PanelText().contains(QStringLiteral(" TST ")); }
};

TEST_F(RunTest, StartRunsToItsEndOnIris) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));  // series 1 goes on until a trial is accepted
  w.Edit5->setText(QStringLiteral("0"));   // and then the run stops
  DuringRun watch(w, {});
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('\n').toStdString();
  EXPECT_FALSE(w.form().uruchomiony);
  EXPECT_FALSE(w.InStart());
  // The elapsed time, and the progress bar back at 0.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+[.,]\\d\\d s$")).match(w.StatusBar1->PanelText()).hasMatch())
      << w.StatusBar1->PanelText().toStdString();
  EXPECT_EQ(w.ProgressBar1->value(), 0);
  EXPECT_EQ(w.ProgressBar1->maximum(), 39);
  // S0 and S1, both complete.
  const Table& acc = w.form().StringGrid4;
  ASSERT_EQ(acc.RowCount(), 3);
  for (int r = 1; r < acc.RowCount(); ++r) {
    EXPECT_EQ(w.StringGrid4->model()->headerData(r - 1, Qt::Vertical).toString(), QString("S%1").arg(r - 1));
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(acc.Cell(c, r).size(), 14u) << c << "," << r << " " << acc.Cell(c, r);
  }
  EXPECT_EQ(w.StringGrid4->model()->rowCount(), acc.RowCount() - 1);
  // TRN1 is the last accepted table, shown in its grid.
  EXPECT_TRUE(Equal(w.form().StringGrid5, w.form().StringGrid6));
  EXPECT_EQ(w.StringGrid5->model()->rowCount(), 75);
  // The chart shows both curves.
  EXPECT_EQ(w.Image1->Picture().size(), w.Image1->size());
  EXPECT_GT(CountPixels(w.Image1->Picture(), qRgb(255, 0, 0)), 10);
  EXPECT_GT(CountPixels(w.Image1->Picture(), qRgb(0, 128, 0)), 10);
}

TEST_F(RunTest, StopEndsTheRunAtTheNextTestObjectAndRestoresTrn1) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));  // the run never ends by itself
  int acc_rows_at_stop = 0;
  DuringRun during(w, {[&] {
                         if (!InTrial(w)) return false;
                         acc_rows_at_stop = w.form().StringGrid4.RowCount();
                         QTest::mouseClick(w.Button5, Qt::LeftButton);
                         EXPECT_FALSE(w.form().uruchomiony);
                         return true;
                       }});
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(during.done(), 1u);
  EXPECT_LE(during.ticks_after_last(), 1);  // at most the test object under way
  EXPECT_FALSE(w.form().uruchomiony);
  EXPECT_TRUE(Equal(w.form().StringGrid5, w.form().StringGrid6));
  EXPECT_EQ(w.form().StringGrid4.RowCount(), acc_rows_at_stop);
  EXPECT_TRUE(w.StatusBar1->PanelText().startsWith(QStringLiteral("Seria")));
  EXPECT_TRUE(dialogs.errors.isEmpty());
  // Stop while idle copies StringGrid6 into TRN1 again.
  w.form().StringGrid5.SetCell(1, 1, "x");
  QTest::mouseClick(w.Button5, Qt::LeftButton);
  EXPECT_TRUE(Equal(w.form().StringGrid5, w.form().StringGrid6));
  EXPECT_EQ(w.StringGrid5->model()->data(w.StringGrid5->model()->index(0, 0)).toString(),
            QString::fromStdString(w.form().StringGrid6.Cell(1, 1)));
}

TEST_F(RunTest, PasteIntoTstDuringATrialEndsTheRunWithoutRestoringTrn1) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));
  std::string trn1_at_paste;
  QGuiApplication::clipboard()->setText(QStringLiteral("5 3 1 0 0\r\n6 3 4 1 1\r\n"));
  DuringRun during(w, {[&] {
                         if (!InTrial(w)) return false;
                         trn1_at_paste = TableText(w.form().StringGrid5);
                         QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
                         return true;
                       }});
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(during.done(), 1u);
  EXPECT_LE(during.ticks_after_last(), 1);  // at most the test object under way
  EXPECT_FALSE(w.form().uruchomiony);
  EXPECT_EQ(w.form().StringGrid2.RowCount(), 3);
  EXPECT_EQ(w.StringGrid2->model()->rowCount(), 2);
  // TRN1 holds the changed table of the interrupted trial.
  EXPECT_EQ(TableText(w.form().StringGrid5), trn1_at_paste);
  EXPECT_FALSE(Equal(w.form().StringGrid5, w.form().StringGrid6));
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(RunTest, AccLoadDuringARunReplacesAccEndsTheRunAndDrawsTheLoadedChart) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));
  const char sep = w.form().decimal_separator;
  QByteArray text;
  for (const char* row : {"0.5 0.4", "0.6 0.45", "0.7 0.42"}) text += QByteArray(row).replace('.', sep) + "\r\n";
  const QString file = WriteFile("acc.txt", text);
  DuringRun during(w, {[&] {
                         if (!InTrial(w)) return false;
                         dialogs.open_answers.push_back(file);
                         w.WczytakAcc1->trigger();
                         return true;
                       }});
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(during.done(), 1u);
  EXPECT_LE(during.ticks_after_last(), 1);  // at most the test object under way
  EXPECT_FALSE(w.form().uruchomiony);
  const Table& acc = w.form().StringGrid4;
  ASSERT_EQ(acc.RowCount(), 4);
  EXPECT_EQ(acc.Cell(0, 3), "S2");
  EXPECT_EQ(acc.Cell(1, 3), std::string("0") + sep + "7");
  EXPECT_EQ(w.StringGrid4->model()->rowCount(), 3);
  EXPECT_GT(CountPixels(w.Image1->Picture(), qRgb(255, 0, 0)), 10);
  EXPECT_GT(CountPixels(w.Image1->Picture(), qRgb(0, 128, 0)), 10);
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(RunTest, TrnLoadDuringARunLeavesTheRunGoing) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));
  // The first 30 objects of iris' TRN, with all three classes.
  QByteArray trn;
  {
    QFile f(kIris + "/TRN.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 0; i < 75; i += 5) trn += lines[i] + '\n';
    for (int i = 1; i < 75; i += 5) trn += lines[i] + '\n';
  }
  const QString file = WriteFile("trn.txt", trn);
  DuringRun* during = nullptr;
  bool running_after_load = false;
  bool running_later = false;
  int rows_after_load = 0;
  int ticks_at_load = 0;
  DuringRun run(w, {[&] {
                         if (!InTrial(w)) return false;
                         dialogs.open_answers.push_back(file);
                         w.Wczytaj1->trigger();
                         running_after_load = w.form().uruchomiony;
                         rows_after_load = w.StringGrid1->model()->rowCount();
                         ticks_at_load = during->ticks();
                         return true;
                       },
                       [&] {
                         // The run goes on: a few evaluations later it still runs.
                         if (during->ticks() < ticks_at_load + 200) return false;
                         running_later = w.form().uruchomiony;
                         QTest::mouseClick(w.Button5, Qt::LeftButton);
                         return true;
                       }});
  during = &run;
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('\n').toStdString();
  ASSERT_EQ(run.done(), 2u);
  EXPECT_TRUE(running_after_load);
  EXPECT_TRUE(running_later);
  EXPECT_EQ(rows_after_load, 30);
  EXPECT_FALSE(w.form().uruchomiony);
}

TEST_F(RunTest, StartDuringARunChangesNothing) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));
  bool same = false;
  DuringRun during(w, {[&] {
                         if (!InTrial(w)) return false;
                         std::string before;
                         for (int n = 1; n <= 5; ++n) before += TableText(w.form().Grid(n));
                         before += TableText(w.form().StringGrid6);
                         QTest::mouseClick(w.Button2, Qt::LeftButton);
                         std::string after;
                         for (int n = 1; n <= 5; ++n) after += TableText(w.form().Grid(n));
                         after += TableText(w.form().StringGrid6);
                         same = before == after && w.form().uruchomiony;
                         return true;
                       },
                       [&] {
                         QTest::mouseClick(w.Button5, Qt::LeftButton);
                         return true;
                       }});
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(during.done(), 2u);
  EXPECT_TRUE(same);
  EXPECT_FALSE(w.form().uruchomiony);
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(RunTest, ZakonczDuringARunWaitsForTheRunToEnd) {
  TForm1& w = MakeRunWindow();
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));
  DuringRun* during = nullptr;
  bool stayed = false;
  bool stayed_later = false;
  int ticks_at_quit = 0;
  DuringRun run(w, {[&] {
                         if (!InTrial(w)) return false;
                         w.Wyjcie1->trigger();
                         stayed = w.isVisible() && w.form().uruchomiony && w.QuitPending();
                         ticks_at_quit = during->ticks();
                         return true;
                       },
                       [&] {
                         // The run goes on; the window stays.
                         if (during->ticks() < ticks_at_quit + 200) return false;
                         stayed_later = w.isVisible() && w.form().uruchomiony;
                         QTest::mouseClick(w.Button5, Qt::LeftButton);
                         return true;
                       }});
  during = &run;
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(run.done(), 2u);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(stayed_later);
  EXPECT_FALSE(w.isVisible());  // the program ends now that Start has returned
  EXPECT_FALSE(w.QuitPending());
}

TEST_F(RunTest, ErrorsOfARunAreReportedAndTheWindowGoesOn) {
  TForm1& w = MakeRunWindow();
  w.Edit2->setText(QStringLiteral("abc"));
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors[0], "'abc' is not a valid integer value.");
  // What the run had written stays; the grids show it.
  EXPECT_EQ(w.StringGrid4->model()->rowCount(), 2);
  EXPECT_EQ(w.StringGrid4->model()->data(w.StringGrid4->model()->index(0, 0)).toString().size(), 14);

  // Too large a k asks through a message box; No leaves the cell empty.
  w.Edit2->setText(QStringLiteral("40"));
  w.Edit1->setText(QStringLiteral("60"));
  w.form().uruchomiony = false;
  dialogs.yes_no_answers = {false, false};
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_FALSE(dialogs.questions.isEmpty());
  EXPECT_EQ(dialogs.questions[0], QString::fromUtf8("Parametr k jest za duży. Kontynuować?"));
  EXPECT_EQ(dialogs.errors.size(), 2);
  EXPECT_EQ(dialogs.errors.value(1), "'' is not a valid floating point value.");
}

TEST_F(RunTest, AnErrorQuotingACellWithANulByteIsReportedWhole) {
  // A file saved as UTF-16 brings NUL bytes into the cells; the conversion
  // error quotes the cell, and the box shows the whole message.
  TForm1& w = MakeRunWindow(QString());
  const QByteArray trn("1 2 A\r\n3 4\0 B\r\n5 6 A\r\n7 8 B\r\n", 29);
  ASSERT_EQ(trn.count('\0'), 1);
  dialogs.open_answers = {WriteFile("trn.txt", trn), WriteFile("tst.txt", "1 1 A\r\n8 8 B\r\n"),
                          WriteFile("valid.txt", "2 2 A\r\n")};
  w.Wczytaj1->trigger();
  w.WczytajTST1->trigger();
  w.WczytajTSTvalid1->trigger();
  w.Edit1->setText(QStringLiteral("1"));
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors[0], QString::fromUtf8("'4\0' is not a valid floating point value.", 41));
}

TEST_F(RunTest, ProgressMovesAndStopIsServedWithinATestObjectOnTheLargestData) {
  // The largest example: 285 training and 142 test objects of 30 attributes.
  const QString dir = QStringLiteral(TOLVANEK_EXAMPLES_DIR "/breast_cancer");
  ASSERT_TRUE(QFile::exists(dir + "/TRN.txt")) << dir.toStdString();
  TForm1& w = MakeRunWindow(dir);
  ASSERT_EQ(w.form().StringGrid2.RowCount(), 143);
  w.Edit4->setText(QStringLiteral("-1"));
  w.Edit5->setText(QStringLiteral("-1"));
  std::set<int> positions;
  DuringRun during(w, {[&] {
                         positions.insert(w.ProgressBar1->value());
                         // Some series in, and the bar has moved: Stop.
                         if (positions.size() < 4 || w.form().StringGrid4.RowCount() < 3) return false;
                         QTest::mouseClick(w.Button5, Qt::LeftButton);
                         return true;
                       }});
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  ASSERT_EQ(during.done(), 1u);
  EXPECT_LE(during.ticks_after_last(), 1);  // at most the test object under way
  EXPECT_GE(positions.size(), 4u);
  EXPECT_LE(*positions.rbegin(), 142);
  EXPECT_FALSE(w.form().uruchomiony);
}

}  // namespace
}  // namespace tolvanek::ui::testing
