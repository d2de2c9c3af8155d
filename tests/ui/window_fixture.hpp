// Helpers of the window tests: dialogs answered by the test, and a window
// made in a working directory of the test's choice.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ui/dialogs.hpp"
#include "ui/file_dialog.hpp"
#include "ui/tform1.hpp"

namespace tolvanek::ui::testing {

// Runs `act` on the modal window that is open when events next run (a real
// dialog, shown by the command the test starts next).
inline void OnModal(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      ADD_FAILURE() << "no modal window is open";
      return;
    }
    act(modal);
  });
}

// Answers every dialog from queues; an empty queue cancels.
class FakeDialogs : public Dialogs {
 public:
  std::deque<QString> open_answers;
  std::deque<QString> save_answers;
  std::deque<QString> save_filter_answers;  // the filter chosen with each save answer (none: kept)
  std::deque<bool> yes_no_answers;
  QStringList open_offered, save_offered;  // the file each dialog offered
  QStringList save_filters_offered;        // the filter each save dialog showed selected
  QStringList filters;
  QStringList errors;
  QStringList questions;
  int modal_count = 0;
  QDialog* last_modal = nullptr;
  // Runs while an open dialog is "shown" (e.g. to act during it).
  std::function<void()> while_open;

  QString OpenFileName(QWidget*, const QString& filter, const QString& last) override {
    filters << filter;
    open_offered << last;
    if (while_open) while_open();
    if (open_answers.empty()) return {};
    QString name = open_answers.front();
    open_answers.pop_front();
    return name;
  }
  QString SaveFileName(QWidget*, const QString& filter, const QString& last, QString& chosen_filter) override {
    filters << filter;
    save_offered << last;
    save_filters_offered << chosen_filter;
    if (!save_filter_answers.empty()) {
      chosen_filter = save_filter_answers.front();
      save_filter_answers.pop_front();
    }
    if (save_answers.empty()) return {};
    QString name = save_answers.front();
    save_answers.pop_front();
    return name;
  }
  void ShowError(QWidget*, const QString& text) override { errors << text; }
  bool AskYesNo(QWidget*, const QString& text) override {
    questions << text;
    if (yes_no_answers.empty()) return true;
    bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  // Really shows the window modally and presses its "Zamknij" button.
  void ShowModal(QDialog* dialog) override {
    ++modal_count;
    last_modal = dialog;
    QTimer::singleShot(0, dialog, [dialog] {
      if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("Button1"))) close->click();
    });
    dialog->exec();
  }
};

// Puts the fake dialogs in for the life of a test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    SetDialogs(&dialogs);
  }
  void TearDown() override {
    window.reset();
    SetDialogs(nullptr);
  }

  // A window made with `startup_dir` as the working directory (by default
  // an empty folder: nothing is loaded at start), shown.
  TForm1& MakeWindow(const QString& startup_dir = QString()) {
    const QString old = QDir::currentPath();
    QDir::setCurrent(startup_dir.isEmpty() ? dir_.path() : startup_dir);
    window = std::make_unique<TForm1>();
    QDir::setCurrent(old);
    window->show();
    QCoreApplication::processEvents();
    return *window;
  }

  QString Path(const QString& name) const { return dir_.filePath(name); }
  QString WriteFile(const QString& name, const QByteArray& bytes) const {
    QFile f(Path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return Path(name);
  }
  QByteArray ReadFile(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

  FakeDialogs dialogs;
  std::unique_ptr<TForm1> window;

 private:
  QTemporaryDir dir_;
};


// The whole table as rows of cell texts (row 0 and column 0 included).
inline std::string TableText(const Table& t) {
  std::string out;
  for (int r = 0; r < t.RowCount(); ++r) {
    for (int c = 0; c < t.ColCount(); ++c) out += (c ? "|" : "") + t.Cell(c, r);
    out += "\n";
  }
  return out;
}

// Drags a splitter's handle by `by` pixels along it, as the mouse does.
inline void Drag(QSplitter* splitter, int by) {
  QSplitterHandle* handle = splitter->handle(1);
  const QPoint from = handle->rect().center();
  const QPoint to = splitter->orientation() == Qt::Vertical ? from + QPoint(0, by) : from + QPoint(by, 0);
  QMouseEvent press(QEvent::MouseButtonPress, from, handle->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &press);
  QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &release);
}

}  // namespace tolvanek::ui::testing
