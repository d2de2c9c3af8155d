// Where the main window opens: its size fitted to the screen's room, the
// frame centred, the top-left corner (and the menu) never off the screen.
#include <gtest/gtest.h>

#include "ui/first_place.hpp"

namespace tolvanek::ui {
namespace {

TEST(FirstPlace, FitsTheRoomCentredAndNeverPutsTheTopLeftCornerOff) {
  const QSize design(885, 689);  // 671 below a menu bar of 18
  const QSize minimum(520, 430);
  struct Case {
    const char* what;
    QSize wanted, minimum;
    QMargins frame;
    QRect available;
    QPoint position;
    QSize size;
  };
  const Case cases[] = {
      {"room enough: the design, centred", design, minimum, {}, {0, 0, 1600, 1000}, {357, 155}, design},
      {"the frame counted in the centring", design, minimum, {4, 30, 4, 4}, {0, 0, 1600, 1000}, {353, 138}, design},
      {"a scale of 2 on 1600 x 1000", design, minimum, {2, 2, 2, 2}, {0, 0, 800, 500}, {0, 0}, {796, 496}},
      {"only the height lacks", design, minimum, {}, {0, 0, 1280, 600}, {197, 0}, {885, 600}},
      {"a panel at the top and one at the left", design, minimum, {4, 30, 4, 4}, {48, 32, 800, 500},
       {48, 32}, {792, 466}},
      {"smaller than the minimum: the minimum, at the top-left", design, minimum, {0, 20, 0, 0}, {0, 0, 400, 300},
       {0, 0}, minimum},
      {"a second screen right of the first", design, minimum, {}, {1920, 0, 1280, 1024}, {2117, 167}, design},
      {"a screen above the first", design, minimum, {}, {0, -1080, 1920, 1080}, {517, -885}, design},
  };
  for (const Case& c : cases) {
    const Place place = FirstPlace(c.wanted, c.minimum, c.frame, c.available);
    EXPECT_EQ(place.frame_position, c.position) << c.what;
    EXPECT_EQ(place.size, c.size) << c.what;
  }
}

}  // namespace
}  // namespace tolvanek::ui
