// The accuracy chart: the Acc table drawn as a line chart into a picture.
//
// The chart is worked out in logical pixels (paint/chart_geometry.hpp) and
// painted by one painter onto any surface: a QImage at any device pixel
// ratio (a screen at a scale of 2 gets a picture of twice the pixels each
// way, drawn as sharply as the screen allows), an SVG document, or whatever
// else a QPainter paints on.
#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

#include "paint/chart_geometry.hpp"
#include "tables/table.hpp"

class QPainter;

namespace tolvanek::paint {

// Redraws the whole chart from the Acc table into `picture`, made first a
// picture of width x height logical pixels at the device pixel ratio `ratio`
// (width*ratio x height*ratio pixels, rounded up). Raises tolvanek::Error (a
// conversion or a floating-point error) where the drawing cannot go on;
// what was drawn before stays in the picture. The operations painted, up
// to an error, are left in `drawn` when it is given.
//
// A picture cannot be 0 pixels wide or high: with a width or a height of 0 or
// less the picture becomes the null image and nothing is painted, while the
// chart is worked out as for any other size (so its errors are raised alike).
void rysuj_wykres(const Table& acc, QImage& picture, int width, int height, char decimal_separator,
                  qreal ratio = 1.0, std::vector<ChartOp>* drawn = nullptr);

// Paints the operations, in order, with `painter` onto its device, taken as
// width x height logical pixels: what lies outside is cut off. Texts are in
// the chart's font, the application's default family at 11 pixels. The
// painter is left as it was.
void PaintChart(const std::vector<ChartOp>& ops, QPainter& painter, int64_t width, int64_t height);

// The same onto a picture, at its device pixel ratio (nothing on a null one).
void PaintChart(const std::vector<ChartOp>& ops, QImage& picture);

// The operations as an SVG document of width x height pixels, painted by the
// same painter: lines, rectangles and texts stay vectors at any size.
QByteArray ChartSvg(const std::vector<ChartOp>& ops, int width, int height);

}  // namespace tolvanek::paint
