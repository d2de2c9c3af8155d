#include "ui/file_dialog.hpp"

#include <QWidget>

#include "ui/dialogs.hpp"

namespace tolvanek::ui {

FileDialog::FileDialog(Kind kind, const QString& name, QWidget* owner)
    : QObject(owner), kind_(kind), owner_(owner) {
  setObjectName(name);
}

bool FileDialog::Execute() {
  QString first_filter;  // "Tekstowy (*.txt)" each time
  const QString chosen = kind_ == Kind::kOpen ? CurrentDialogs().OpenFileName(owner_, Filter, FileName)
                                              : CurrentDialogs().SaveFileName(owner_, Filter, FileName, first_filter);
  if (chosen.isEmpty()) return false;
  FileName = chosen;
  return true;
}

}  // namespace tolvanek::ui
