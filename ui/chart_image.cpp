/*
 * Shows the accuracy chart in a widget and saves it. Each redraw goes through Redraw, which has
 * paint::rysuj_wykres fill both the picture and drawn_, the list of drawing steps behind it. The
 * three redraw methods differ only in what they do with an error. paintEvent copies the picture to
 * the widget's top-left corner. SaveChart, run from the context menu, writes either the picture as
 * PNG or an SVG rebuilt from drawn_.
 */
#include "ui/chart_image.hpp"

#include <QAction>
#include <QBuffer>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "tables/text_form.hpp"
#include "paint/chart.hpp"
#include "paint/display_text.hpp"
#include "ui/dialogs.hpp"
#include "ui/table_model.hpp"

namespace tolvanek::ui {

// A typed extension overrides the filter. For example, "a.SVG" chosen under the PNG filter gives
// an SVG named "a.SVG", while "a" under the SVG filter gives "a.svg".
ChartFile ChooseChartFile(const QString& name, const QString& filter) {
  if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) return {name, true};
  if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return {name, false};
  const bool svg = filter == QLatin1String(kSvgFilter);
  return {name + (svg ? QStringLiteral(".svg") : QStringLiteral(".png")), svg};
}

ChartImage::ChartImage(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  PopupMenu1 = new QMenu(this);
  Zapiszwykres1 = PopupMenu1->addAction(QStringLiteral("Zapisz wykres..."));
  connect(Zapiszwykres1, &QAction::triggered, this, [this] { SaveChart(); });
}

void ChartImage::Redraw(const Table& acc, char decimal_separator) {
  // The guard's destructor runs even when rysuj_wykres throws, so a repaint is still scheduled and
  // the partly drawn picture is shown.
  struct ShowAfterwards {
    QWidget* widget;
    ~ShowAfterwards() { widget->update(); }
  } show{this};
  paint::rysuj_wykres(acc, picture_, width(), height(), decimal_separator, devicePixelRatioF(), &drawn_);
}

void ChartImage::RedrawSwallowingErrors(const Table& acc, char decimal_separator) noexcept {
  try {
    Redraw(acc, decimal_separator);
  } catch (...) {
    // The resize redraw reports nothing; the picture shows what was drawn.
  }
}

bool ChartImage::RedrawReporting(const Table& acc, char decimal_separator) {
  std::string message;
  try {
    Redraw(acc, decimal_separator);
    return true;
  } catch (const std::exception& e) {
    message = FailureText(e);
  }
  CurrentDialogs().ShowError(window(), paint::BytesToDisplay(ReportText(message)));
  return false;
}

void ChartImage::SaveChart() {
  if (picture_.isNull()) return;
  try {
    QString filter = last_filter_;
    const QString chosen = CurrentDialogs().SaveFileName(
        window(), QLatin1String(kPngFilter) + QStringLiteral(";;") + QLatin1String(kSvgFilter), last_saved_, filter);
    if (chosen.isEmpty()) return;
    const ChartFile file = ChooseChartFile(chosen, filter);
    const QString& name = file.name;
    // The name and filter are stored before the file is written, so the next dialog offers them
    // even if this save fails.
    last_saved_ = name;
    last_filter_ = filter;
    QByteArray bytes;
    if (file.svg) {
      // The picture's pixel size is divided by its device pixel ratio. For example, 1600x1200 at
      // ratio 2 gives 800x600. The 1e-9 stops a value like 799.9999999 from truncating to 799.
      const QSizeF logical = picture_.deviceIndependentSize();
      bytes = paint::ChartSvg(drawn_, static_cast<int>(logical.width() + 1e-9),
                              static_cast<int>(logical.height() + 1e-9));
    } else {
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      if (!picture_.save(&buffer, "PNG")) {
        throw Error(msg::CannotCreate(QFileInfo(name).absoluteFilePath().toStdString(),
                                      "The picture could not be encoded as PNG"));
      }
    }
    const std::filesystem::path path(QFile::encodeName(name).toStdString());
    WriteFileAtomically(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception& e) {
    CurrentDialogs().ShowError(window(), paint::BytesToDisplay(ReportText(FailureText(e))));
  }
}

void ChartImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void ChartImage::contextMenuEvent(QContextMenuEvent* event) {
  // The item is disabled until a picture exists, matching the null check that opens SaveChart.
  Zapiszwykres1->setEnabled(!picture_.isNull());
  PopupMenu1->exec(event->globalPos());
}

}  // namespace tolvanek::ui
