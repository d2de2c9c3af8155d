// The experiment report's plots painted onto any paint device: a picture
// (QImage, at any device pixel ratio) or an SVG document (QSvgGenerator).
#pragma once

#include <QPaintDevice>
#include <vector>

#include "paint/plots_geometry.hpp"

namespace tolvanek::paint {

// Paints the operations, in order, onto the device, antialiased, texts in
// the chart's font (the application's default family at 11 pixels, bold
// where asked). Needs a QGuiApplication for the fonts.
void PaintPlot(const std::vector<PlotOp>& ops, QPaintDevice& device);

}  // namespace tolvanek::paint
