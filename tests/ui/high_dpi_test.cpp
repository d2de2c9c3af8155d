// The window on a screen at a scale of 2. These tests run in a ctest entry of
// their own with QT_SCALE_FACTOR=2, and skip at any other scale.
#include <QImage>
#include <QPushButton>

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
