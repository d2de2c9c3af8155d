// The small pictures of the window, drawn here: the blue arrows of the paste
// and copy buttons and the picture of the "o programie" menu item.
#pragma once

#include <QPixmap>

namespace tolvanek::ui {

// A 16 x 16 blue arrow pointing down (paste from the clipboard).
QPixmap ArrowDownPicture();
// A 16 x 16 blue arrow pointing up (copy to the clipboard).
QPixmap ArrowUpPicture();
// A 16 x 16 "i" in a blue circle (the About item).
QPixmap InfoPicture();

}  // namespace tolvanek::ui
