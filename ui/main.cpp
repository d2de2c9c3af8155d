// The program's entry: the application, the main window, the hidden About
// window, then the event loop until the program is asked to end.
#include <QApplication>

#include "ui/desktop_identity.hpp"
#include "ui/qt_texts.hpp"
#include "ui/settings_for_this_run.hpp"
#include "ui/tform1.hpp"
#include "ui/tform2.hpp"

int main(int argc, char** argv) {
  const tolvanek::ui::SettingsForThisRun settings;  // nothing kept for the next start
  QApplication app(argc, argv);
  tolvanek::ui::SetDesktopIdentity();  // the icon, and the entry the desktop matches
  tolvanek::ui::InstallPolishQtTexts();
  tolvanek::ui::TForm1 Form1;  // its creation runs FormCreate
  auto* Form2 = new tolvanek::ui::TForm2(&Form1);  // hidden until "o programie"
  Form1.Form2 = Form2;
  Form1.show();
  return QApplication::exec();
}
