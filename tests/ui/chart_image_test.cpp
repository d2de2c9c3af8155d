// The chart area Image1: redraws at its size, the three ways errors go, and
// saving the picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <new>
#include <string>
#include <vector>

#include "chart_test_util.hpp"
#include "common/error.hpp"
#include "ui/chart_image.hpp"
#include "ui/dialogs.hpp"

namespace tolvanek::ui {
namespace {

using namespace tolvanek::paint;

// Records each call to the dialogs so tests can check what the chart asked for and what it
// reported; the open dialog, questions and modal windows add a failure, because saving a chart
// should need none of them.
class FakeDialogs : public Dialogs {
 public:
  QString OpenFileName(QWidget*, const QString&, const QString&) override {
    ADD_FAILURE() << "open dialog";
    return {};
  }
  // Records the filter list, the last name and the filter passed in, then sets the chosen filter
  // only when both a name and a filter answer are set: an empty name acts as a cancel and leaves
  // the caller's filter alone, and an empty filter answer keeps the one offered.
  QString SaveFileName(QWidget*, const QString& filter, const QString& last, QString& chosen_filter) override {
    filters.push_back(filter);
    lasts.push_back(last);
    filters_offered.push_back(chosen_filter);
    if (!save_answer.isEmpty() && !filter_answer.isEmpty()) chosen_filter = filter_answer;
    return save_answer;
  }
  // Messages are collected rather than shown, so tests can compare their exact texts and count
  // them.
  void ShowError(QWidget*, const QString& text) override { errors.push_back(text); }
  bool AskYesNo(QWidget*, const QString&) override {
    ADD_FAILURE() << "question";
    return true;
  }
  void ShowModal(QDialog*) override { ADD_FAILURE() << "modal window"; }

  QString save_answer;
  QString filter_answer;  // the filter chosen with the answer (empty: as offered)
  std::vector<QString> filters, lasts, filters_offered, errors;
};

// Installs the fake dialogs before each test and removes them afterwards; the chart starts at 600
// by 240, the size that the pixel positions below assume.
class ChartImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDialogs(&dialogs);
    chart.resize(600, 240);
  }
  void TearDown() override { SetDialogs(nullptr); }

  FakeDialogs dialogs;
  ChartImage chart;
  // Two complete series, so a Redraw draws a red and a green segment between them.
  const Table good = MakeAcc({{"0.2", "0.8"}, {"0.5", "0.44"}});
  // The newest series without its TST valid accuracy, as in the middle of a run.
  const Table mid_run = MakeAcc({{"0.2", "0.8"}, {"0.5", ""}});
};

TEST_F(ChartImageTest, RedrawsAtItsSizeAndShowsThePictureAtTheTopLeft) {
  // Before the first Redraw there is no picture.
  EXPECT_TRUE(chart.Picture().isNull());
  chart.Redraw(good, '.');
  ASSERT_EQ(chart.Picture().size(), QSize(600, 240));
  EXPECT_GT(CountOf(chart.Picture(), kRed), 0);

  // grab renders the widget as it is shown; being equal to Picture means the picture sits at the
  // top left, unscaled and uncropped.
  const QImage shown = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(600, 240));
  EXPECT_EQ(shown, chart.Picture().convertToFormat(QImage::Format_RGB32));

  // The picture keeps its size until it is drawn again.
  chart.resize(300, 120);
  EXPECT_EQ(chart.Picture().size(), QSize(600, 240));
  chart.Redraw(good, '.');
  EXPECT_EQ(chart.Picture().size(), QSize(300, 120));

  // A zero width gives a null picture, and showing the widget must still work.
  chart.resize(0, 120);
  chart.Redraw(good, '.');
  EXPECT_TRUE(chart.Picture().isNull());
  EXPECT_NO_FATAL_FAILURE(chart.grab());
}

TEST_F(ChartImageTest, ErrorsRaiseSwallowOrReport) {
  // True when the plan stopped after the axes and ticks (a min tick pixel is black at 42,190) but
  // before any curve (no red).
  const auto partial = [this] {
    return Is(chart.Picture(), 42, 190, kBlack) && CountOf(chart.Picture(), kRed) == 0;
  };

  // Each way starts from a good picture, so partial() proves the old picture was replaced, not
  // kept: Redraw throws, RedrawSwallowingErrors stays silent, RedrawReporting shows the message
  // and returns false.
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

  // A redraw that succeeds returns true and adds no message.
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
  // Triggering the menu entry runs the save; the dialog is offered PNG first, then SVG.
  chart.Zapiszwykres1->trigger();
  ASSERT_EQ(dialogs.filters, (std::vector<QString>{"PNG (*.png);;SVG (*.svg)"}));
  EXPECT_TRUE(dialogs.errors.empty());
  QImage saved;
  ASSERT_TRUE(saved.load(path, "PNG"));
  // The saved file matches the picture pixel for pixel, and saving leaves the picture unchanged.
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), before);
  EXPECT_EQ(chart.Picture(), before);

  // Cancelled: nothing written, the last name offered again.
  QFile::remove(path);
  dialogs.save_answer.clear();
  chart.Zapiszwykres1->trigger();
  // Cancelling still offers the last name written.
  EXPECT_EQ(dialogs.lasts.back(), path);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ChartImageTest, SavesAnSvgDocumentWhenTheNameEndsInSvg) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  chart.Redraw(good, '.');
  const QImage shown = chart.Picture();
  // The extension is matched without regard to case.
  for (const QString name : {"chart.svg", "CHART.SVG"}) {
    SCOPED_TRACE(name.toStdString());
    dialogs.save_answer = dir.filePath(name);
    chart.Zapiszwykres1->trigger();
    EXPECT_TRUE(dialogs.errors.empty());
    QFile file(dialogs.save_answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    EXPECT_TRUE(svg.startsWith("<?xml")) << svg.left(40).toStdString();
    EXPECT_TRUE(svg.contains("<svg"));
    // The view box matches the widget's size.
    EXPECT_TRUE(svg.contains("viewBox=\"0 0 600 240\"")) << svg.left(600).toStdString();
    EXPECT_TRUE(svg.contains(">Seria<") && svg.contains(">0.2000<") && svg.contains(">Acc<"));  // texts, not pixels

    // Drawn by the same painter: rendered back at the same size, the chart
    // is where the picture has it.
    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    QImage back(600, 240, QImage::Format_RGB32);
    back.fill(Qt::white);
    QPainter painter(&back);
    renderer.render(&painter, QRectF(0, 0, 600, 240));
    painter.end();
    // The middle of the chart stays background; the x axis at row 220 is smoothed, so ink is
    // looked for in a 3 by 3 box around it, and a box a few rows lower must stay clear.
    EXPECT_TRUE(Is(back, 300, 150, kBg));
    EXPECT_TRUE(InkIn(back, 299, 219, 3, 3));  // the axes, smoothed
    EXPECT_TRUE(InkIn(back, 39, 119, 3, 3));
    EXPECT_FALSE(InkIn(back, 299, 223, 3, 3));
    // Two series put their ticks at x 220 and 400, five pixels from row 218 to 222, with
    // background just above them.
    for (int x : {220, 400}) {  // series ticks: whole pixels
      for (int y = 218; y <= 222; ++y) EXPECT_TRUE(Is(back, x, y, kBlack)) << x << "," << y;
      EXPECT_TRUE(Is(back, x, 217, kBg)) << x;
    }
    // The curves (their edges smoothed by the renderer).
    const auto count = [&](const QImage& img, auto like) {
      int n = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += like(QColor(img.pixel(x, y)));
      return n;
    };
    const auto red = [](QColor c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; };
    const auto green = [](QColor c) { return c.green() > 90 && c.red() < 80 && c.blue() < 80; };
    // Smoothing changes the colours at the edges, so only three quarters of the picture's count of
    // red or green pixels is required.
    EXPECT_GT(count(back, red), count(shown, red) * 3 / 4);
    EXPECT_GT(count(back, green), count(shown, green) * 3 / 4);
  }
  EXPECT_EQ(chart.Picture(), shown);
}

// ChooseChartFile picks the written name and the format from the name given and the filter chosen.
TEST(ChartFile, TheNamesExtensionOrElseTheChosenFilterDecidesTheFormat) {
  struct Case {
    QString name, filter, written;
    bool svg;
  };
  const Case cases[] = {
      {"/d/chart", kSvgFilter, "/d/chart.svg", true},       // the fault: written as PNG, no extension
      {"/d/chart", kPngFilter, "/d/chart.png", false},
      {"/d/chart", "", "/d/chart.png", false},              // no filter told: the first, PNG
      {"/d/chart.svg", kPngFilter, "/d/chart.svg", true},   // the name's own extension wins
      {"/d/Chart.SVG", kPngFilter, "/d/Chart.SVG", true},
      {"/d/chart.png", kSvgFilter, "/d/chart.png", false},
      {"/d/chart.PNG", kSvgFilter, "/d/chart.PNG", false},
      {"/d/wyniki.v2", kSvgFilter, "/d/wyniki.v2.svg", true},  // another extension is part of the name
      {"/d/chart.svg.bak", kSvgFilter, "/d/chart.svg.bak.svg", true},
      {"/d/svg", kPngFilter, "/d/svg.png", false},
  };
  for (const Case& c : cases) {
    // The name, possibly with an extension added, and the format are checked for each case.
    const ChartFile file = ChooseChartFile(c.name, c.filter);
    EXPECT_EQ(file.name, c.written) << c.name.toStdString() << " " << c.filter.toStdString();
    EXPECT_EQ(file.svg, c.svg) << c.name.toStdString() << " " << c.filter.toStdString();
  }
}

TEST_F(ChartImageTest, ANameWithoutExtensionIsWrittenInTheChosenFiltersFormat) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  chart.Redraw(good, '.');
  // The PNG filter is shown selected at first.
  dialogs.save_answer = dir.filePath("wykres");
  dialogs.filter_answer = kSvgFilter;
  chart.Zapiszwykres1->trigger();
  ASSERT_TRUE(dialogs.errors.empty());
  // The first save passes an empty filter, which is taken as PNG.
  EXPECT_EQ(dialogs.filters_offered, (std::vector<QString>{""}));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"wykres.svg"});
  QFile svg(dir.filePath("wykres.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  EXPECT_TRUE(svg.readAll().startsWith("<?xml"));

  // Offered again: the file written and the filter chosen.
  dialogs.save_answer = dir.filePath("drugi");
  dialogs.filter_answer = kPngFilter;
  chart.Zapiszwykres1->trigger();
  ASSERT_TRUE(dialogs.errors.empty());
  // After a save, the dialog is offered the name actually written, extension included, and the
  // filter chosen.
  EXPECT_EQ(dialogs.lasts.back(), dir.filePath("wykres.svg"));
  EXPECT_EQ(dialogs.filters_offered.back(), kSvgFilter);
  QImage png;
  ASSERT_TRUE(png.load(dir.filePath("drugi.png"), "PNG"));
  EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), chart.Picture());
  // Exactly two files: the name without an extension got the extension of each chosen filter.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"drugi.png", "wykres.svg"}));
}

TEST_F(ChartImageTest, RunningOutOfRoomWhileSavingIsReportedInTheProgramsWords) {
  // The dialog itself may be where room runs out.
  class NoRoom : public FakeDialogs {
   public:
    // The exception does not reach the test; it comes back as the program's own message.
    QString SaveFileName(QWidget*, const QString&, const QString&, QString&) override { throw std::bad_alloc(); }
  } no_room;
  SetDialogs(&no_room);
  chart.Redraw(good, '.');
  chart.Zapiszwykres1->trigger();
  EXPECT_EQ(no_room.errors, (std::vector<QString>{"Out of memory."}));
  // no_room ends with this test, so the fixture's fake is installed again before TearDown runs.
  SetDialogs(&dialogs);
}

TEST_F(ChartImageTest, AFailedSaveReportsAndLeavesNoFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  chart.Redraw(good, '.');
  // A directory named taken.png makes creating a file at that path fail.
  ASSERT_TRUE(QDir(dir.path()).mkdir("taken.png"));

  struct Case {
    QString path;
    QString reason;
  };
  for (const Case& c : {Case{dir.filePath("missing/chart.png"), "No such file or directory"},
                        Case{dir.filePath("taken.png"), "Is a directory"}}) {
    dialogs.errors.clear();
    dialogs.save_answer = c.path;
    // Calling SaveChart directly uses the same dialog answer as the menu entry.
    chart.SaveChart();
    // The message gives the path in quotes, then the system's reason, then a full stop.
    EXPECT_EQ(dialogs.errors,
              (std::vector<QString>{"Cannot create file \"" + c.path + "\". " + c.reason + "."}));
  }
  // Only the directory made above: no partial or temporary file.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"taken.png"});
}

}  // namespace
}  // namespace tolvanek::ui
