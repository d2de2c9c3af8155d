// The window on a screen at a scale of 2. These tests run in a ctest entry of
// their own with QT_SCALE_FACTOR=2, and skip at any other scale.
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <algorithm>

#include "ui/status_bar.hpp"

#include "tests/ui/window_fixture.hpp"
#include "ui/chart_image.hpp"

namespace tolvanek::ui::testing {
namespace {

class AtScale2 : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (qApp->devicePixelRatio() != 2.0) GTEST_SKIP() << "the screen is not at a scale of 2 (QT_SCALE_FACTOR=2)";
  }
};

TEST_F(AtScale2, TheWindowOpensWithinTheScreenWithItsMenuOnIt) {
  TForm1& w = MakeWindow();
  // The tests' screen: 1600 x 1000 pixels, at a scale of 2 room for 800 x 500
  // (the design's 885 x 671 would ask for 1770 x 1378 pixels).
  const QRect available = w.screen()->availableGeometry();
  ASSERT_EQ(available.size(), QSize(800, 500));
  EXPECT_TRUE(available.contains(w.frameGeometry())) << w.frameGeometry().width() << "x" << w.frameGeometry().height();
  const QRect menu(w.MainMenu1->mapToGlobal(QPoint(0, 0)), w.MainMenu1->size());
  EXPECT_TRUE(available.contains(menu));
  EXPECT_GT(menu.height(), 0);
  EXPECT_NEAR(w.frameGeometry().center().x(), available.center().x(), 2);
  // The bottom panel at its design height as far as the parameter panel
  // above it leaves room; every control in view.
  const int room = w.Splitter1->height() - w.Splitter1->handleWidth() - w.Splitter1->widget(0)->minimumSizeHint().height();
  EXPECT_EQ(w.Panel1->height(), std::min(240, room));
  EXPECT_EQ(w.Panel2->width(), 326);
  QWidget* const controls[] = {w.Button2, w.Button5, w.Edit5, w.Button3, w.Button4, w.StatusBar1};
  for (QWidget* c : controls) {
    EXPECT_TRUE(QRect(QPoint(0, 0), w.size()).contains(QRect(c->mapTo(&w, QPoint(0, 0)), c->size())))
        << c->objectName().toStdString();
    EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect()) << c->objectName().toStdString();
  }
}

TEST_F(AtScale2, TheChartIsDrawnAndSavedAtTheScreensFullResolution) {
  TForm1& w = MakeWindow();
  dialogs.open_answers = {WriteFile("acc.txt", "0.2 0.8\r\n0.5 0.44\r\n0.8 0.28\r\n")};
  w.Button3->click();
  ASSERT_TRUE(dialogs.errors.isEmpty());
  const QImage& picture = w.Image1->Picture();
  EXPECT_EQ(picture.devicePixelRatio(), 2.0);
  EXPECT_EQ(picture.size(), w.Image1->size() * 2);
  EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(w.Image1->size()));

  // Shown pixel for pixel.
  const QImage shown = w.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown.size(), picture.size());
  EXPECT_EQ(shown, picture.convertToFormat(QImage::Format_RGB32));

  // "Zapisz wykres..." saves every one of its pixels.
  dialogs.save_answers = {Path("chart.png")};
  w.Image1->Zapiszwykres1->trigger();
  ASSERT_TRUE(dialogs.errors.isEmpty());
  QImage saved;
  ASSERT_TRUE(saved.load(Path("chart.png"), "PNG"));
  EXPECT_EQ(saved.size(), picture.size());
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
}  // namespace tolvanek::ui::testing
