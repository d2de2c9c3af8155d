// Where the main window opens: its design size where the screen has room for
// it, centred on the screen's available area (without the panels and docks
// of the desktop).
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tolvanek::ui {

struct Place {
  QPoint frame_position;  // the top-left corner of the frame, for QWidget::move
  QSize size;             // the window's own size, without the frame
};

// The window's first place: the size `wanted`, made smaller where the
// available area (less the frame around the window) has less room, but never
// below `minimum`; the frame centred on the area, and where it is larger than
// the area, its top-left corner (and with it the menu bar) at the area's.
Place FirstPlace(QSize wanted, QSize minimum, QMargins frame, const QRect& available);

}  // namespace tolvanek::ui
