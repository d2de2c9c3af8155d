// Room running out in the middle of a command of the window: the box says
// "Out of memory." and the tables, the grids and the running flag are as
// they were. The first allocation of at least a given size fails: one that
// only the command's own work makes.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <new>

#include "tests/allocation_failure.hpp"
#include "tests/ui/window_fixture.hpp"

namespace tolvanek::ui::testing {
namespace {

using tolvanek::test::t_fail_from;

constexpr std::size_t kLong = 20000;  // a token no other allocation of the commands comes near

std::string Everything(TForm1& w) {
  std::string s;
  for (int n = 1; n <= 5; ++n) s += TableText(w.form().Grid(n)) + "--\n";
  for (QTableView* grid : {w.StringGrid1, w.StringGrid2, w.StringGrid3, w.StringGrid4, w.StringGrid5}) {
    s += std::to_string(grid->model()->rowCount()) + "x" + std::to_string(grid->model()->columnCount()) + " ";
  }
  return s + (w.form().uruchomiony ? "running" : "idle");
}

TEST_F(WindowTest, RunningOutOfRoomInALoadAPasteACopyOrAnEditChangesNothing) {
  TForm1& w = MakeWindow(QStringLiteral(TOLVANEK_EXAMPLES_DIR "/iris"));
  // A text whose second line holds a token longer than any other allocation:
  // the load fails there, after the first line was read.
  const std::string text = "1 2 3\r\n4 " + std::string(kLong, 'x') + " 6\r\n";
  const QString file = WriteFile("long.txt", QByteArray::fromStdString(text));
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  w.form().uruchomiony = true;
  struct Command {
    const char* name;
    std::function<void()> run;
  };
  const Command commands[] = {
      {"Wczytaj TRN ...", [&] { dialogs.open_answers = {file}; w.Wczytaj1->trigger(); }},
      {"Wczytaj TST valid...", [&] { dialogs.open_answers = {file}; w.WczytajTSTvalid1->trigger(); }},
      {"Wczytaj", [&] { dialogs.open_answers = {file}; w.Button3->click(); }},
      {"paste into TST", [&] { w.SpeedButton3->click(); }},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    const std::string before = Everything(w);
    dialogs.errors.clear();
    t_fail_from = kLong;
    c.run();
    EXPECT_EQ(t_fail_from, 0u) << "nothing ran out";
    t_fail_from = 0;
    EXPECT_EQ(dialogs.errors, QStringList{"Out of memory."});
    EXPECT_EQ(Everything(w), before);
  }

  // A copy whose text has no room: the clipboard keeps what it held.
  w.form().StringGrid1.SetCell(2, 3, std::string(kLong, 'y'));
  QGuiApplication::clipboard()->setText(QStringLiteral("held"));
  dialogs.errors.clear();
  t_fail_from = kLong;
  w.SpeedButton2->click();
  t_fail_from = 0;
  EXPECT_EQ(dialogs.errors, QStringList{"Out of memory."});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "held");

  // An edit of a cell: the box, and the cell as it was.
  const std::string cell = w.form().StringGrid2.Cell(2, 1);
  dialogs.errors.clear();
  const QModelIndex index = w.StringGrid2->model()->index(0, 1);
  t_fail_from = kLong;
  EXPECT_FALSE(w.StringGrid2->model()->setData(index, QString(kLong, QChar('z')), Qt::EditRole));
  t_fail_from = 0;
  EXPECT_EQ(dialogs.errors, QStringList{"Out of memory."});
  EXPECT_EQ(w.form().StringGrid2.Cell(2, 1), cell);
}

}  // namespace
}  // namespace tolvanek::ui::testing
