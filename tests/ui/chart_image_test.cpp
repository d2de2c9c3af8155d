// The chart area Image1: redraws at its size, the three ways errors go, and
// saving the picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "chart_test_util.hpp"
#include "common/error.hpp"
#include "ui/chart_image.hpp"
#include "ui/dialogs.hpp"

namespace tolvanek::ui {
namespace {

using namespace tolvanek::paint;

class FakeDialogs : public Dialogs {
 public:
  QString OpenFileName(QWidget*, const QString&, const QString&) override {
    ADD_FAILURE() << "open dialog";
    return {};
  }
  QString SaveFileName(QWidget*, const QString& filter, const QString& last) override {
    filters.push_back(filter);
    lasts.push_back(last);
    return save_answer;
  }
  void ShowError(QWidget*, const QString& text) override { errors.push_back(text); }
  bool AskYesNo(QWidget*, const QString&) override {
    ADD_FAILURE() << "question";
    return true;
  }
  void ShowModal(QDialog*) override { ADD_FAILURE() << "modal window"; }

  QString save_answer;
  std::vector<QString> filters, lasts, errors;
};

class ChartImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDialogs(&dialogs);
    chart.resize(600, 240);
  }
  void TearDown() override { SetDialogs(nullptr); }

  FakeDialogs dialogs;
  ChartImage chart;
  const Table good = MakeAcc({{"0.2", "0.8"}, {"0.5", "0.44"}});
  // The newest series without its TST valid accuracy, as in the middle of a run.
  const Table mid_run = MakeAcc({{"0.2", "0.8"}, {"0.5", ""}});
};

TEST_F(ChartImageTest, RedrawsAtItsSizeAndShowsThePictureAtTheTopLeft) {
  EXPECT_TRUE(chart.Picture().isNull());
  chart.Redraw(good, '.');
  ASSERT_EQ(chart.Picture().size(), QSize(600, 240));
  EXPECT_GT(CountOf(chart.Picture(), kRed), 0);

  const QImage shown = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(600, 240));
  EXPECT_EQ(shown, chart.Picture().convertToFormat(QImage::Format_RGB32));

  // The picture keeps its size until it is drawn again.
  chart.resize(300, 120);
  EXPECT_EQ(chart.Picture().size(), QSize(600, 240));
  chart.Redraw(good, '.');
  EXPECT_EQ(chart.Picture().size(), QSize(300, 120));

  chart.resize(0, 120);
  chart.Redraw(good, '.');
  EXPECT_TRUE(chart.Picture().isNull());
  EXPECT_NO_FATAL_FAILURE(chart.grab());
}

TEST_F(ChartImageTest, ErrorsRaiseSwallowOrReport) {
  const auto partial = [this] {
    return Is(chart.Picture(), 42, 190, kBlack) && CountOf(chart.Picture(), kRed) == 0;
  };

  chart.Redraw(good, '.');
  EXPECT_THROW(chart.Redraw(mid_run, '.'), Error);
  EXPECT_TRUE(partial());

  chart.Redraw(good, '.');
  chart.RedrawSwallowingErrors(mid_run, '.');
  EXPECT_TRUE(partial());
  EXPECT_TRUE(dialogs.errors.empty());

  chart.Redraw(good, '.');
  EXPECT_FALSE(chart.RedrawReporting(mid_run, '.'));
  EXPECT_TRUE(partial());
  EXPECT_EQ(dialogs.errors, (std::vector<QString>{"'' is not a valid floating point value."}));

  EXPECT_TRUE(chart.RedrawReporting(good, '.'));
  EXPECT_EQ(dialogs.errors.size(), 1u);
  EXPECT_GT(CountOf(chart.Picture(), kRed), 0);
}

TEST_F(ChartImageTest, SavesThePictureAsPngFromTheContextMenu) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(chart.Zapiszwykres1->text(), "Zapisz wykres...");
  ASSERT_TRUE(chart.PopupMenu1->actions().contains(chart.Zapiszwykres1));

  // Nothing drawn yet: nothing to save, nothing asked.
  chart.SaveChart();
  EXPECT_TRUE(dialogs.filters.empty());

  chart.Redraw(good, '.');
  const QImage before = chart.Picture();
  const QString path = dir.filePath("chart.png");
  dialogs.save_answer = path;
  chart.Zapiszwykres1->trigger();
  ASSERT_EQ(dialogs.filters, (std::vector<QString>{"PNG (*.png)"}));
  EXPECT_TRUE(dialogs.errors.empty());
  QImage saved;
  ASSERT_TRUE(saved.load(path, "PNG"));
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), before);
  EXPECT_EQ(chart.Picture(), before);

  // Cancelled: nothing written, the last name offered again.
  QFile::remove(path);
  dialogs.save_answer.clear();
  chart.Zapiszwykres1->trigger();
  EXPECT_EQ(dialogs.lasts.back(), path);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ChartImageTest, AFailedSaveReportsAndLeavesNoFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  chart.Redraw(good, '.');
  ASSERT_TRUE(QDir(dir.path()).mkdir("taken.png"));

  struct Case {
    QString path;
    QString reason;
  };
  for (const Case& c : {Case{dir.filePath("missing/chart.png"), "No such file or directory"},
                        Case{dir.filePath("taken.png"), "Is a directory"}}) {
    dialogs.errors.clear();
    dialogs.save_answer = c.path;
    chart.SaveChart();
    EXPECT_EQ(dialogs.errors,
              (std::vector<QString>{"Cannot create file \"" + c.path + "\". " + c.reason + "."}));
  }
  // Only the directory made above: no partial or temporary file.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"taken.png"});
}

}  // namespace
}  // namespace tolvanek::ui
