// The chart area Image1: redraws at its size and the three ways errors go.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "chart_test_util.hpp"
#include "common/error.hpp"
#include "ui/chart_image.hpp"
#include "ui/dialogs.hpp"

namespace tolvanek::ui {
namespace {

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

}  // namespace
}  // namespace tolvanek::ui
