// How the desktop knows the window: the name of its desktop entry, which is
// also the name of its icon and of the installed drawing, and the icon itself.
#pragma once

#include <QIcon>

namespace tolvanek::ui {

// The desktop entry is kDesktopName + ".desktop"; its Icon is kDesktopName.
inline constexpr char kDesktopName[] = "tolvanek";

// The program's icon, drawn from its SVG at the usual sizes of window icons.
QIcon ProgramIcon();

// Gives the application its icon and its desktop file name, so that a
// desktop (Wayland in particular) matches the window to its entry. Call once
// the application object exists.
void SetDesktopIdentity();

}  // namespace tolvanek::ui
