#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTableView>

#include "ui/tform1.hpp"

TEST(TForm1Startup, LoadsTheThreeTablesFromTheWorkingDirectory) {
  QString old = QDir::currentPath();
  QDir::setCurrent(QStringLiteral(TOLVANEK_EXAMPLES_DIR "/iris"));
  tolvanek::ui::TForm1 w;
  QDir::setCurrent(old);
  EXPECT_EQ(w.windowTitle(), "Tolvanek");
  EXPECT_EQ(w.PageControl1->tabText(0), "TRN");
  EXPECT_EQ(w.PageControl1->tabText(1), "TST");
  EXPECT_EQ(w.PageControl1->tabText(2), "TST valid");
  EXPECT_EQ(w.StringGrid1->model()->rowCount(), 75);
  EXPECT_EQ(w.StringGrid1->model()->columnCount(), 5);
  EXPECT_EQ(w.StringGrid1->model()->data(w.StringGrid1->model()->index(0, 0)).toString(), "5.1");
  EXPECT_EQ(w.StringGrid1->model()->headerData(4, Qt::Horizontal).toString(), "c");
  EXPECT_EQ(w.StringGrid1->model()->headerData(0, Qt::Vertical).toString(), "y1");
  EXPECT_EQ(w.StringGrid2->model()->rowCount(), 39);
  EXPECT_EQ(w.StringGrid3->model()->rowCount(), 36);
  EXPECT_FALSE(w.form().uruchomiony);
}
