// Nothing is stored from one start to the next: every dialog of the window,
// the real ones, opened and closed, leaves the user's home, configuration,
// data, cache and state folders empty (the test's main points them into a
// temporary folder), while the file dialogs keep what they did within the run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>

#include "tests/ui/private_home.hpp"
#include "tests/ui/window_fixture.hpp"
#include "ui/chart_image.hpp"
#include "ui/dialogs.hpp"
#include "ui/tform1.hpp"
#include "ui/tform2.hpp"

namespace tolvanek::ui::testing {
namespace {

// Every file and folder below `path`, hidden ones included.
QStringList Contents(const QString& path) {
  QStringList found;
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

// Answers the file dialog that opens next: `act` on it, then "Open"/"Save"
// (accept) or "Cancel".
void OnFileDialog(std::function<void(QFileDialog*)> act, bool accept) {
  OnModal([act, accept](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return ADD_FAILURE() << "not a file dialog: " << modal->metaObject()->className();
    act(dialog);
    QMetaObject::invokeMethod(dialog, accept ? "accept" : "reject");
  });
}

TEST(NothingStored, EveryDialogOpenedAndClosedLeavesTheUsersFoldersEmpty) {
  for (const PrivateFolder& f : kPrivateFolders) {
    const QString path = QFile::decodeName(qgetenv(f.variable));
    ASSERT_TRUE(path.startsWith(QDir::tempPath())) << f.variable << " is not the tests' own: " << path.toStdString();
  }
  SetDialogs(nullptr);  // the real dialogs
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const QString folder = QDir(data.path()).canonicalPath();
  QFile::copy(QStringLiteral(TOLVANEK_EXAMPLES_DIR "/iris/TRN.txt"), folder + "/TRN.txt");
  {
    QFile acc(folder + "/acc.txt");
    ASSERT_TRUE(acc.open(QIODevice::WriteOnly));
    acc.write("0.2 0.8\r\n0.5 0.44\r\n");
  }
  {
    TForm1 w;  // in the test's working directory: nothing loaded at start
    w.Form2 = new TForm2(&w);
    w.show();

    // The three loads of the menu: TRN chosen, the others cancelled; each
    // later dialog opens in the folder of the file chosen, with the folders
    // visited in its history.
    OnFileDialog([&](QFileDialog* d) { d->selectFile(folder + "/TRN.txt"); }, true);
    w.Wczytaj1->trigger();
    EXPECT_EQ(w.form().StringGrid1.RowCount(), 76);
    QStringList history;
    QString shown_folder;
    const auto look = [&](QFileDialog* d) {
      history = d->history();
      shown_folder = d->directory().absolutePath();
    };
    OnFileDialog(look, false);
    w.WczytajTST1->trigger();
    EXPECT_EQ(shown_folder, folder);
    EXPECT_TRUE(history.contains(folder)) << history.join(' ').toStdString();
    OnFileDialog(look, false);
    w.WczytajTSTvalid1->trigger();

    // The accuracy table, loaded by "Wczytaj"; "Wczytaj Acc..." cancelled.
    OnFileDialog([&](QFileDialog* d) { d->selectFile(folder + "/acc.txt"); }, true);
    w.Button3->click();
    EXPECT_EQ(w.form().StringGrid4.RowCount(), 3);
    OnFileDialog(look, false);
    w.WczytakAcc1->trigger();

    // The saves: TRN1 and Acc written, "Zapisz Acc.." cancelled.
    OnFileDialog([&](QFileDialog* d) { d->selectFile(folder + "/TRN1.txt"); }, true);
    w.Zapisz1->trigger();
    OnFileDialog([&](QFileDialog* d) { d->selectFile(folder + "/Acc.txt"); }, true);
    w.Button4->click();
    OnFileDialog(look, false);
    w.ZapiszAcc1->trigger();

    // "Zapisz wykres...": given no name, its dialog too opens where the
    // others were; the SVG filter chosen and a name without extension.
    shown_folder.clear();
    OnFileDialog(
        [&](QFileDialog* d) {
          look(d);
          d->selectNameFilter(kSvgFilter);
          d->selectFile(folder + "/wykres");
        },
        true);
    w.Image1->Zapiszwykres1->trigger();
    EXPECT_EQ(shown_folder, folder);
    QFile svg(folder + "/wykres.svg");
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().startsWith("<?xml"));
    EXPECT_FALSE(QFile::exists(folder + "/wykres"));

    // The About window, the error box and the question.
    OnModal([](QWidget* modal) {
      auto* about = qobject_cast<TForm2*>(modal);
      if (about == nullptr) return ADD_FAILURE() << "not the About window";
      about->Button1->click();
    });
    w.oprogramie1->trigger();
    bool error_shown = false;
    OnFileDialog(
        [&](QFileDialog* d) {
          d->selectFile(folder + "/brak.txt");
          OnModal([&](QWidget* modal) {  // the error box, once the dialog has closed
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) return ADD_FAILURE() << "not a message box";
            error_shown = true;
            box->button(QMessageBox::Ok)->click();
          });
        },
        true);
    w.WczytajTST1->trigger();
    EXPECT_TRUE(error_shown);
    OnModal([](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(w.AskYesNo("Parametr k jest za duży. Kontynuować?"));
    w.close();
  }
  // Qt's settings of the dialogs were kept, outside the user's folders, for
  // this run only.
  const QString kept = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
  EXPECT_TRUE(kept.startsWith(QDir::tempPath())) << kept.toStdString();
  for (const PrivateFolder& f : kPrivateFolders) {
    const QString path = QFile::decodeName(qgetenv(f.variable));
    EXPECT_FALSE(kept.startsWith(path)) << kept.toStdString();
    EXPECT_EQ(Contents(path).join(QLatin1Char(' ')).toStdString(), "") << f.variable;
  }
  SetDialogs(nullptr);
}

}  // namespace
}  // namespace tolvanek::ui::testing
