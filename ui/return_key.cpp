#include "ui/return_key.hpp"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace tolvanek::ui {

namespace {

class ReturnPresses : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = static_cast<QAbstractButton*>(watched);
    // Held down, the key presses once, as Space does.
    if (!key->isAutoRepeat() && button->isEnabled()) button->click();
    return true;
  }
};

}  // namespace

void PressButtonsOnReturn(QWidget* window) {
  auto* filter = new ReturnPresses(window);
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) button->installEventFilter(filter);
}

}  // namespace tolvanek::ui
