// Return and Enter press the focused button, as Space does: every button of
// a window, from the push buttons to the speed buttons.
#pragma once

class QWidget;

namespace tolvanek::ui {

// Lets Return and Enter (also the keypad's) press each button that `window`
// holds now, when it has the keyboard focus.
void PressButtonsOnReturn(QWidget* window);

}  // namespace tolvanek::ui
