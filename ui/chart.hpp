// The accuracy chart: the Acc table drawn as a line chart into a picture.
#pragma once

#include <QImage>

#include "tables/table.hpp"

namespace tolvanek::ui {

// Redraws the whole chart from the Acc table into `picture`, made exactly
// width x height pixels first. Raises tolvanek::Error (a conversion or a
// floating-point error) where the drawing cannot go on; what was drawn
// before stays in the picture.
void rysuj_wykres(const Table& acc, QImage& picture, int width, int height, char decimal_separator);

}  // namespace tolvanek::ui
