// Runs through the window while, at random test objects (from a fixed seed),
// its controls serve the commands a user may give during a run: the menu
// loads and the load of Acc, pastes, copies, saves of TRN1, Acc and the
// chart, edits of grid cells, the metric box and the edit boxes, Stop, Start,
// "Zakończ", resizes and splitter drags that redraw the chart. Whatever is
// served: no crash, the running flag as each command leaves it, every box
// the program shows in its own words, the grids showing their tables, and
// afterwards a clean Start on restored tables gives exactly the run a fresh
// window gave.
//
// TOLVANEK_STORM_SEQUENCES / 5 sequences (default 200); TOLVANEK_STORM_SEED;
// TOLVANEK_STORM_TRACE prints each sequence's seed as it begins.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <map>

#include "tests/core/storm_util.hpp"
#include "tests/ui/window_fixture.hpp"
#include "ui/chart_image.hpp"

namespace tolvanek::ui::testing {
namespace {

using tolvanek::test::IsProgramErrorText;
using tolvanek::test::StormRandom;

// A box shows the error's text with a full stop after a character that sorts
// after it.
bool IsProgramReport(const QString& shown) {
  const std::string text = shown.toUtf8().toStdString();
  if (IsProgramErrorText(text)) return true;
  return !text.empty() && text.back() == '.' && IsProgramErrorText(text.substr(0, text.size() - 1));
}

// The kind of an error box: its text without the quoted cell or the path.
std::string Kind(const QString& shown) {
  if (shown.startsWith('\'')) return shown.mid(shown.lastIndexOf('\'') + 2).toStdString();
  if (shown.startsWith("Cannot ")) return shown.left(shown.indexOf('"')).trimmed().toStdString();
  return shown.toStdString();
}

struct CleanResult {
  QStringList errors;
  std::string acc, trn1, last;
};

class WindowStorm : public WindowTest {
 protected:
  static constexpr int kEventBudget = 300;  // events of a sequence before only Stop is pressed
  static constexpr int kMaxDepth = 3;

  void Prepare() {
    WriteFile("TRN.txt", tolvanek::test::kStormTrn);
    WriteFile("TST.txt", tolvanek::test::kStormTst);
    WriteFile("TSTvalid.txt", tolvanek::test::kStormValid);
    StormRandom files(tolvanek::test::StormSeed() ^ 0x5eedu);
    for (int i = 0; i < 8; ++i) {
      tables_ << WriteFile(QString("t%1.txt").arg(i), QByteArray::fromStdString(files.TableText()));
    }
    for (int i = 0; i < 4; ++i) {
      accs_ << WriteFile(QString("acc%1.txt").arg(i), QByteArray::fromStdString(files.AccText()));
    }
    MakeWindow(Path("."));
    ASSERT_EQ(window->form().StringGrid1.RowCount(), 13);
  }

  // Restores the tables by pasting them, the parameters by typing them, and
  // presses Start.
  CleanResult CleanRun() {
    TForm1& w = *window;
    rnd_ = nullptr;
    dialogs.errors.clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::pair<QToolButton*, const char*> pastes[] = {{w.SpeedButton1, tolvanek::test::kStormTrn},
                                                           {w.SpeedButton3, tolvanek::test::kStormTst},
                                                           {w.SpeedButton5, tolvanek::test::kStormValid}};
    for (const auto& [button, text] : pastes) {
      clipboard->setText(QString::fromLatin1(text));
      button->click();
    }
    w.ComboBox1->setCurrentIndex(3);
    w.Edit1->setText("1");
    w.Edit2->setText("2");
    w.Edit3->setText("2");
    w.Edit4->setText("3");
    w.Edit5->setText("1");
    w.form().random.fixed_seed = 424242;
    w.Button2->click();
    CleanResult r;
    r.errors = dialogs.errors;
    const Table& acc = w.form().StringGrid4;
    r.acc = std::to_string(acc.RowCount()) + "\n";
    for (int row = 0; row < acc.RowCount(); ++row) {
      for (int c = 0; c <= 2; ++c) r.acc += acc.Cell(c, row) + "|";
      r.acc += "\n";
    }
    TextBuffer b;
    TableToBuffer(w.form().StringGrid5, b);
    r.trn1 = b.Text();
    TableToBuffer(w.form().StringGrid6, b);
    r.last = b.Text();
    return r;
  }

  // One sequence: presses of Start under the storm.
  void Sequence(uint32_t seed) {
    TForm1& w = *window;
    StormRandom rnd(seed);
    rnd_ = &rnd;
    events_ = 0;
    dialogs.errors.clear();
    w.Edit4->setText(rnd.Chance(60) ? "-1" : "3");
    w.Edit5->setText(rnd.Chance(60) ? "-1" : "1");
    w.form().random.fixed_seed = seed;
    for (int start = 0; start < 4 && events_ < kEventBudget; ++start) {
      w.Button2->click();
      EXPECT_FALSE(w.InStart());
      EXPECT_FALSE(w.form().uruchomiony) << "seed " << seed;
      if (!w.isVisible()) w.show();  // "Zakończ" closed it when the run ended
    }
    for (const QString& e : dialogs.errors) {
      EXPECT_TRUE(IsProgramReport(e)) << "not in the program's words: " << e.toStdString();
      ++errors_[Kind(e)];
    }
    reports_ += static_cast<int>(dialogs.errors.size());
    rnd_ = nullptr;
    QCoreApplication::processEvents();  // a Start still queued finds the storm over
    // The grids show their tables.
    QTableView* grids[] = {w.StringGrid1, w.StringGrid2, w.StringGrid3, w.StringGrid4, w.StringGrid5};
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(grids[n - 1]->model()->rowCount(), w.form().Grid(n).RowCount() - 1) << n;
      EXPECT_EQ(grids[n - 1]->model()->columnCount(), w.form().Grid(n).ColCount() - 1) << n;
    }
  }

  // At each event a run lets through: a command, now and then.
  void Tick() {
    TForm1& w = *window;
    if (rnd_ == nullptr || !w.InStart()) return;
    StormRandom& rnd = *rnd_;
    ++events_;
    if (events_ > kEventBudget) {
      if (w.form().uruchomiony) w.Button5->click();
      return;
    }
    if (!rnd.Chance(30)) return;
    const bool flag = w.form().uruchomiony;
    const int which = rnd.Below(100);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (which < 10) {
      QAction* loads[] = {w.Wczytaj1, w.WczytajTST1, w.WczytajTSTvalid1};
      dialogs.open_answers.push_back(rnd.Chance(10) ? Path("missing.txt") : tables_[rnd.Below(static_cast<int>(tables_.size()))]);
      ++served_["menu load"];
      rnd.Pick(loads)->trigger();
      EXPECT_EQ(w.form().uruchomiony, flag);
    } else if (which < 16) {
      const bool missing = rnd.Chance(10);
      dialogs.open_answers.push_back(missing ? Path("missing.txt") : accs_[rnd.Below(static_cast<int>(accs_.size()))]);
      ++served_["Acc load"];
      if (rnd.Chance(50)) {
        w.WczytakAcc1->trigger();
      } else {
        w.Button3->click();
      }
      // A load that read its file clears the flag; one that failed does not.
      EXPECT_EQ(w.form().uruchomiony, missing && flag);
    } else if (which < 24) {
      QToolButton* pastes[] = {w.SpeedButton1, w.SpeedButton3, w.SpeedButton5};
      if (rnd.Chance(5)) {
        clipboard->clear();
      } else {
        clipboard->setText(QString::fromLatin1(rnd.TableText().c_str()));
      }
      ++served_["paste"];
      rnd.Pick(pastes)->click();
      EXPECT_FALSE(w.form().uruchomiony);
    } else if (which < 30) {
      QToolButton* copies[] = {w.SpeedButton2, w.SpeedButton4, w.SpeedButton6, w.SpeedButton7};
      ++served_["copy"];
      rnd.Pick(copies)->click();
      EXPECT_EQ(w.form().uruchomiony, flag);
    } else if (which < 36) {
      const int kind = rnd.Below(3);
      QString file = Path(QString("saved%1.%2").arg(kind).arg(kind == 2 ? "png" : "txt"));
      if (rnd.Chance(10)) file = Path("no_such_folder/x.txt");
      dialogs.save_answers.push_back(file);
      ++served_["save"];
      if (kind == 0) {
        w.Zapisz1->trigger();
      } else if (kind == 1) {
        w.ZapiszAcc1->trigger();
      } else {
        w.Image1->SaveChart();
        dialogs.save_answers.clear();  // nothing asked before the first drawing
      }
      EXPECT_EQ(w.form().uruchomiony, flag);
    } else if (which < 52) {
      QTableView* grids[] = {w.StringGrid1, w.StringGrid2, w.StringGrid3, w.StringGrid5};
      QAbstractItemModel* model = rnd.Pick(grids)->model();
      if (model->rowCount() > 0 && model->columnCount() > 0) {
        std::string text = rnd.Number();
        if (rnd.Chance(20)) text = rnd.Decision();
        if (rnd.Chance(10)) text = rnd.Chance(50) ? std::string() : rnd.Value();
        ++served_["edit"];
        model->setData(model->index(rnd.Below(model->rowCount()), rnd.Below(model->columnCount())),
                       QString::fromLatin1(text.c_str()), Qt::EditRole);
      }
      EXPECT_EQ(w.form().uruchomiony, flag);
    } else if (which < 60) {
      ++served_["metric"];
      if (rnd.Chance(85)) {
        w.ComboBox1->setCurrentIndex(rnd.Below(5));
      } else {
        w.ComboBox1->setEditText(QStringLiteral("Manhat"));
      }
    } else if (which < 70) {
      QLineEdit* edits[] = {w.Edit1, w.Edit2, w.Edit3, w.Edit4, w.Edit5};
      const int box = rnd.Below(5);
      ++served_["parameter"];
      edits[box]->setText(QString::fromLatin1(rnd.Parameter(box + 1).c_str()));
    } else if (which < 77) {
      ++served_["Stop"];
      w.Button5->click();
      EXPECT_FALSE(w.form().uruchomiony);
    } else if (which < 82) {
      // Pressed as an event of its own: a timer does not fire again while its
      // handler runs, so a run begun in here would go on without the storm.
      QTimer::singleShot(0, window.get(), [this] {
        TForm1& w = *window;
        if (rnd_ == nullptr || !w.InStart() || depth_ >= kMaxDepth) return;
        const bool flag = w.form().uruchomiony;
        ++served_["Start"];
        ++depth_;
        w.Button2->click();
        --depth_;
        // Refused while the flag is set; otherwise a whole run, which clears it.
        EXPECT_EQ(w.form().uruchomiony, flag);
      });
    } else if (which < 90) {
      ++served_["resize"];
      w.resize(640 + rnd.Below(400), 480 + rnd.Below(300));
    } else if (which < 98) {
      ++served_["splitter"];
      if (rnd.Chance(50)) {
        Drag(w.Splitter1, rnd.Below(81) - 40);
      } else {
        Drag(w.Splitter2, rnd.Below(81) - 40);
      }
    } else {
      ++served_["Zakończ"];
      w.Wyjcie1->trigger();
      EXPECT_TRUE(w.isVisible());
      EXPECT_TRUE(w.QuitPending());
    }
  }

  QStringList tables_, accs_;
  StormRandom* rnd_ = nullptr;
  int events_ = 0;
  int depth_ = 0;
  int reports_ = 0;
  std::map<std::string, int> served_;
  std::map<std::string, int> errors_;
};

TEST_F(WindowStorm, RunsSurviveEveryCommandServedDuringThem) {
  Prepare();
  TForm1& w = *window;
  const CleanResult expected = CleanRun();
  ASSERT_TRUE(expected.errors.isEmpty()) << expected.errors.join('\n').toStdString();
  ASSERT_GE(w.form().StringGrid4.RowCount(), 3);

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
  timer.start(0);
  const int sequences = std::max(1, tolvanek::test::StormSequences(1000) / 5);
  const uint32_t seed = tolvanek::test::StormSeed();
  int done = 0;
  int events = 0;
  for (int i = 0; i < sequences; ++i) {
    const uint32_t s = seed + static_cast<uint32_t>(i);
    if (std::getenv("TOLVANEK_STORM_TRACE")) std::fprintf(stderr, "sequence %d seed %u\n", i, s);
    Sequence(s);
    events += events_;
    const CleanResult got = CleanRun();
    EXPECT_TRUE(got.errors.isEmpty()) << "seed " << s << ": " << got.errors.join('\n').toStdString();
    EXPECT_EQ(got.acc, expected.acc) << "seed " << s;
    EXPECT_EQ(got.trn1, expected.trn1) << "seed " << s;
    EXPECT_EQ(got.last, expected.last) << "seed " << s;
    EXPECT_EQ(w.Image1->Picture().size(), w.Image1->size());
    ++done;
    if (HasFailure()) {
      ADD_FAILURE() << "stopped at sequence " << i << " (seed " << s << ")";
      break;
    }
  }
  timer.stop();

  std::string summary = "storm (window): " + std::to_string(done) + " sequences, " + std::to_string(events) +
                        " events, " + std::to_string(reports_) + " error boxes\n  served:";
  for (const auto& [name, count] : served_) summary += " " + name + " " + std::to_string(count) + ";";
  summary += "\n  errors:";
  for (const auto& [kind, count] : errors_) summary += " [" + kind + "] " + std::to_string(count) + ";";
  std::printf("%s\n", summary.c_str());
}

}  // namespace
}  // namespace tolvanek::ui::testing
