// The program's entry: the application, the main window, the event loop.
#include <QApplication>

#include "ui/tform1.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tolvanek::ui::TForm1 form1;
  form1.show();
  return QApplication::exec();
}
