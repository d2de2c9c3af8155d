// The accuracy chart: the Acc table drawn as a line chart into a picture.
#pragma once

#include <QImage>
#include <vector>

#include "tables/table.hpp"
#include "paint/chart_geometry.hpp"

namespace tolvanek::paint {

// Redraws the whole chart from the Acc table into `picture`, made exactly
// width x height pixels first. Raises tolvanek::Error (a conversion or a
// floating-point error) where the drawing cannot go on; what was drawn
// before stays in the picture.
//
// A picture cannot be 0 pixels wide or high: with a width or a height of 0 or
// less the picture becomes the null image and nothing is painted, while the
// chart is worked out as for any other size (so its errors are raised alike).
void rysuj_wykres(const Table& acc, QImage& picture, int width, int height, char decimal_separator);

// Paints the operations, in order, onto the picture (nothing on a null one).
// Texts are in the chart's font: the application's default family at 11
// pixels. Parts outside the picture are cut off.
void PaintChart(const std::vector<ChartOp>& ops, QImage& picture);

}  // namespace tolvanek::paint
