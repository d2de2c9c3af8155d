// The chart area Image1: holds the picture of the accuracy chart and shows it
// from its top-left corner. The picture keeps the size it was drawn at until
// it is drawn again; where the widget is larger, its background shows. It is
// drawn at the screen's device pixel ratio: on a screen at a scale of 2 it
// has twice the pixels each way, the chart's places staying in the widget's
// (logical) pixels.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

#include "paint/chart_geometry.hpp"
#include "tables/table.hpp"

class QAction;
class QMenu;

namespace tolvanek::ui {

// The filters of "Zapisz wykres...", the first chosen at first.
inline constexpr char kPngFilter[] = "PNG (*.png)";
inline constexpr char kSvgFilter[] = "SVG (*.svg)";

// The file "Zapisz wykres..." writes, from the name given in its dialog and
// the filter chosen there. A name ending in ".png" or ".svg" (any case) is
// written in that format as it stands; any other name in the format of the
// chosen filter (PNG unless it is the SVG one), that format's extension added.
struct ChartFile {
  QString name;
  bool svg = false;
};
ChartFile ChooseChartFile(const QString& name, const QString& filter);

class ChartImage : public QWidget {
  Q_OBJECT
 public:
  explicit ChartImage(QWidget* parent = nullptr);

  // The picture last drawn, at its device pixel ratio (the null image before
  // the first drawing and after a drawing at a width or height of 0).
  const QImage& Picture() const { return picture_; }

  // rysuj_wykres at the widget's current size. Raises the chart's error;
  // what was drawn before it stays in the picture, which is shown either way.
  void Redraw(const Table& acc, char decimal_separator);
  // The same, every error swallowed silently (the window's resize redraw).
  void RedrawSwallowingErrors(const Table& acc, char decimal_separator) noexcept;
  // The same, an error shown in the error box (the splitters' redraw).
  // Returns false after an error: that step of the splitter's move is not to
  // be applied.
  bool RedrawReporting(const Table& acc, char decimal_separator);

  // "Zapisz wykres...": asks for a file name and saves the chart there
  // (ChooseChartFile): as an SVG document painted from what the picture was
  // drawn from, or the picture as PNG at its full resolution. The dialog
  // offers the name and the filter chosen last. A failed save shows the
  // error box and leaves no partial file; a cancelled dialog does nothing.
  // Nothing else changes.
  void SaveChart();

  // The context menu (right click) with its one item, "Zapisz wykres...".
  QMenu* PopupMenu1 = nullptr;
  QAction* Zapiszwykres1 = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QImage picture_;
  std::vector<paint::ChartOp> drawn_;  // what the picture shows
  QString last_saved_;
  QString last_filter_;
};

}  // namespace tolvanek::ui
