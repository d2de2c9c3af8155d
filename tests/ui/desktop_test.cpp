// The window as the desktop knows it: its manual page names every caption,
// hint and menu item; its desktop file name, its entry and its icon agree;
// the icon it draws is the one installed.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTabWidget>
#include <QToolButton>
#include <cstdlib>

#include "tests/core/manual_page_util.hpp"
#include "tests/ui/window_fixture.hpp"
#include "ui/desktop_identity.hpp"

namespace tolvanek::ui::testing {
namespace {

const QString kPackaging = QStringLiteral(TOLVANEK_PACKAGING_DIR);
const QString kPackagingBuild = QStringLiteral(TOLVANEK_PACKAGING_BUILD_DIR);

// Every text by which the window speaks to its user: menu titles and items,
// the chart's context menu, button captions and hints, labels, page titles
// and the metric names.
QStringList WindowTexts(TForm1& w) {
  QStringList texts;
  for (QAction* menu : w.MainMenu1->actions()) {
    texts << menu->text();
    for (QAction* item : menu->menu()->actions()) texts << item->text();
  }
  for (auto* menu : w.findChildren<QMenu*>()) {
    for (QAction* item : menu->actions()) texts << item->text();
  }
  for (auto* button : w.findChildren<QAbstractButton*>()) {
    texts << button->text() << button->toolTip();
  }
  for (auto* label : w.findChildren<QLabel*>()) texts << label->text();
  for (auto* pages : w.findChildren<QTabWidget*>()) {
    for (int i = 0; i < pages->count(); ++i) texts << pages->tabText(i);
  }
  for (int i = 0; i < w.ComboBox1->count(); ++i) texts << w.ComboBox1->itemText(i);
  texts.removeAll(QString());
  texts.removeDuplicates();
  return texts;
}

TEST_F(WindowTest, ManualPageNamesEveryCaptionHintAndMenuItem) {
  const std::string page = tolvanek::test::RenderedManualPage((kPackagingBuild + "/tolvanek.1").toStdString());
  ASSERT_NE(page.find("NAME tolvanek - "), std::string::npos) << page.substr(0, 300);
  const QStringList texts = WindowTexts(MakeWindow());
  EXPECT_GE(texts.size(), 30);
  for (const QString& text : texts) {
    EXPECT_NE(page.find(tolvanek::test::Collapsed(text.toStdString())), std::string::npos)
        << "the window shows \"" << text.toStdString() << "\" but its manual page does not name it";
  }
}

// The keys of the [Desktop Entry] group.
QMap<QString, QString> DesktopEntry(const QString& path) {
  QMap<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
  bool in_group = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith('[')) {
      in_group = line == QStringLiteral("[Desktop Entry]");
    } else if (in_group && line.contains('=')) {
      keys.insert(line.section('=', 0, 0), line.section('=', 1));
    }
  }
  return keys;
}

TEST(DesktopIdentity, WindowEntryIconAndMetainfoShareOneName) {
  SetDesktopIdentity();
  const QString name = QString::fromLatin1(kDesktopName);
  EXPECT_EQ(QGuiApplication::desktopFileName(), name);
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());

  const auto entry = DesktopEntry(kPackaging + "/" + name + ".desktop");
  ASSERT_FALSE(entry.isEmpty()) << "no entry " << name.toStdString() << ".desktop";
  EXPECT_EQ(entry.value("Icon"), name);
  EXPECT_EQ(entry.value("Exec"), QStringLiteral("tolvanek"));  // no arguments: the window takes none
  EXPECT_EQ(entry.value("Categories"), QStringLiteral("Education;Science;"));
  EXPECT_TRUE(QFile::exists(kPackaging + "/" + name + ".svg"));
  EXPECT_TRUE(QFile::exists(kPackagingBuild + "/icons/hicolor/48x48/apps/" + name + ".png"));

  QFile metainfo(kPackagingBuild + "/" + QStringLiteral(TOLVANEK_APPSTREAM_ID) + ".metainfo.xml");
  ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
  EXPECT_TRUE(metainfo.readAll().contains(
      QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(name).toUtf8()));
}

// The window draws its icon with Qt's renderer, the desktop shows the PNGs
// that librsvg rendered at build time: both must show the same picture (a
// drawing that uses what one renderer lacks would differ).
TEST(DesktopIdentity, WindowIconLooksLikeTheInstalledPngs) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;

  for (int size : {48, 256}) {
    const QImage ours = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage installed(kPackagingBuild + QStringLiteral("/icons/hicolor/%1x%1/apps/tolvanek.png").arg(size));
    ASSERT_EQ(installed.size(), QSize(size, size)) << size;
    const QImage theirs = installed.convertToFormat(QImage::Format_ARGB32);
    double difference = 0;
    int opaque = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
        difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                      std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
        if (qAlpha(a) == 255) ++opaque;
      }
    }
    const double mean = difference / (4.0 * size * size);
    EXPECT_LT(mean, 3.0) << size << " px: mean difference per channel " << mean;
    EXPECT_GT(opaque, size * size / 2) << size << " px: the tile should cover most of the icon";
  }
}

}  // namespace
}  // namespace tolvanek::ui::testing
