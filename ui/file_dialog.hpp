// OpenDialog1 and SaveDialog1: a file dialog with its filter that offers the
// file last chosen in it. The dialog itself is shown through the dialog seam.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace tolvanek::ui {

class FileDialog : public QObject {
  Q_OBJECT
 public:
  enum class Kind { kOpen, kSave };
  FileDialog(Kind kind, const QString& name, QWidget* owner);

  // "Tekstowy (*.txt)|*.txt|Wszystko (*.*)|*.*" in Qt's form.
  QString Filter = QStringLiteral("Tekstowy (*.txt);;Wszystko (*.*)");
  // The file last chosen; offered the next time.
  QString FileName;

  // Shows the dialog; true when a file was chosen (then in FileName), false
  // when the user cancelled (FileName unchanged).
  bool Execute();

 private:
  Kind kind_;
  QWidget* owner_;
};

}  // namespace tolvanek::ui
