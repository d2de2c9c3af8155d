#include "ui/desktop_identity.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The drawing is a resource of this static library, so it is registered by
// hand (from the global namespace, as Qt requires).
static void InitIconResource() { Q_INIT_RESOURCE(tolvanek_icon); }

namespace tolvanek::ui {

QIcon ProgramIcon() {
  InitIconResource();
  QSvgRenderer drawing(QStringLiteral(":/tolvanek.svg"));
  QIcon icon;
  if (!drawing.isValid()) return icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, true);
    drawing.render(&p);
    p.end();
    icon.addPixmap(picture);
  }
  return icon;
}

void SetDesktopIdentity() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopName));
  QGuiApplication::setWindowIcon(ProgramIcon());
}

}  // namespace tolvanek::ui
