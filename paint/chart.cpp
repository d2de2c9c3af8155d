#include "paint/chart.hpp"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>

#include "common/error.hpp"

namespace tolvanek::paint {

namespace {

QColor ToQColor(ChartColour c) { return QColor(c.red, c.green, c.blue); }

// Paints the operations in logical pixels of a width x height surface; the
// painter's device (and its pixel ratio) decides how many pixels that is.
class Painter {
 public:
  Painter(QPainter& painter, int64_t width, int64_t height) : painter_(painter), width_(width), height_(height) {
    painter_.save();
    // Crisp lines and ticks on whole pixels: at a ratio of 1 every pixel is
    // where the chart puts it.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    QFont font = painter_.font();
    font.setPixelSize(11);
    // By the name of the family found for it, which an SVG viewer knows
    // better than an alias such as "Sans Serif".
    font.setFamily(QFontInfo(font).family());
    painter_.setFont(font);
  }
  ~Painter() { painter_.restore(); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void operator()(const chart_op::Fill& fill) {
    const int64_t left = std::max<int64_t>(fill.left, 0);
    const int64_t top = std::max<int64_t>(fill.top, 0);
    const int64_t right = std::min<int64_t>(fill.right, width_);
    const int64_t bottom = std::min<int64_t>(fill.bottom, height_);
    if (left >= right || top >= bottom) return;
    painter_.fillRect(QRect(static_cast<int>(left), static_cast<int>(top),
                            static_cast<int>(right - left), static_cast<int>(bottom - top)),
                      ToQColor(fill.colour));
  }

  void operator()(const chart_op::Line& line) {
    // A thin line has flat ends; a wide one round ends and joins, so that
    // neighbouring segments meet without a notch.
    QPen pen(ToQColor(line.colour), line.width, Qt::SolidLine,
             line.width > 1 ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin);
    painter_.setPen(pen);
    // An end may lie very far off (a value far outside min .. max): the
    // painter cuts the line to the surface itself.
    painter_.drawLine(QLineF(static_cast<double>(line.x1), static_cast<double>(line.y1),
                             static_cast<double>(line.x2), static_cast<double>(line.y2)));
  }

  void operator()(const chart_op::Pixels& run) {
    const int64_t x1 = std::max<int64_t>(std::min(run.x1, run.x2), 0);
    const int64_t x2 = std::min<int64_t>(std::max(run.x1, run.x2), width_ - 1);
    const int64_t y1 = std::max<int64_t>(std::min(run.y1, run.y2), 0);
    const int64_t y2 = std::min<int64_t>(std::max(run.y1, run.y2), height_ - 1);
    if (x1 > x2 || y1 > y2) return;
    painter_.fillRect(QRect(static_cast<int>(x1), static_cast<int>(y1),
                            static_cast<int>(x2 - x1 + 1), static_cast<int>(y2 - y1 + 1)),
                      ToQColor(run.colour));
  }

  void operator()(const chart_op::Text& text) {
    const QString shown = QString::fromUtf8(text.text.data(), static_cast<qsizetype>(text.text.size()));
    const QFontMetrics metrics = painter_.fontMetrics();
    const int64_t w = metrics.horizontalAdvance(shown);
    const int64_t h = metrics.height();
    if (text.x >= width_ || text.y >= height_ || text.x + w <= 0 || text.y + h <= 0) return;
    const int x = static_cast<int>(text.x);
    const int y = static_cast<int>(text.y);
    painter_.fillRect(QRect(x, y, static_cast<int>(w), static_cast<int>(h)), ToQColor(kChartBackground));
    painter_.setPen(ToQColor(kChartBlack));
    painter_.drawText(x, y + metrics.ascent(), shown);
  }

 private:
  QPainter& painter_;
  int64_t width_;
  int64_t height_;
};

}  // namespace

void PaintChart(const std::vector<ChartOp>& ops, QPainter& painter, int64_t width, int64_t height) {
  Painter p(painter, width, height);
  for (const ChartOp& op : ops) std::visit(p, op);
}

void PaintChart(const std::vector<ChartOp>& ops, QImage& picture) {
  if (picture.isNull()) return;
  const QSizeF logical = picture.deviceIndependentSize();
  QPainter painter(&picture);
  PaintChart(ops, painter, static_cast<int64_t>(logical.width() + 1e-9), static_cast<int64_t>(logical.height() + 1e-9));
}

QByteArray ChartSvg(const std::vector<ChartOp>& ops, int width, int height) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  // A pixel is a CSS pixel, 1/96 inch: the document is width x height pixels.
  svg.setResolution(96);
  svg.setSize(QSize(width, height));
  svg.setViewBox(QRect(0, 0, width, height));
  svg.setTitle(QStringLiteral("Acc"));
  QPainter painter;
  if (!painter.begin(&svg)) Raise(msg::kOutOfMemory);
  PaintChart(ops, painter, width, height);
  painter.end();
  return bytes;
}

void rysuj_wykres(const Table& acc, QImage& picture, int width, int height, char decimal_separator, qreal ratio,
                  std::vector<ChartOp>* drawn) {
  if (!(ratio > 0)) ratio = 1;
  if (width <= 0 || height <= 0) {
    picture = QImage();
  } else {
    const double w = std::ceil(width * ratio - 1e-9);
    const double h = std::ceil(height * ratio - 1e-9);
    if (w * h > 4.0e9) Raise(msg::kOutOfMemory);  // past what one picture may hold
    const QSize pixels(static_cast<int>(w), static_cast<int>(h));
    if (picture.size() != pixels || picture.format() != QImage::Format_RGB32 || picture.devicePixelRatio() != ratio) {
      picture = QImage(pixels, QImage::Format_RGB32);
      if (picture.isNull()) Raise(msg::kOutOfMemory);
      picture.setDevicePixelRatio(ratio);
      // Where a ratio that is not whole leaves a part of a pixel at the edge.
      picture.fill(ToQColor(kChartBackground));
    }
  }
  std::vector<ChartOp> ops;
  std::exception_ptr failure;
  try {
    PlanChart(acc, width, height, decimal_separator, ops);
  } catch (...) {
    failure = std::current_exception();
  }
  // What was worked out before an error is drawn all the same.
  PaintChart(ops, picture);
  if (drawn != nullptr) *drawn = std::move(ops);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tolvanek::paint
