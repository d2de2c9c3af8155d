#include "ui/chart_image.hpp"

#include <QPainter>
#include <new>
#include <string>

#include "common/error.hpp"
#include "ui/chart.hpp"
#include "ui/dialogs.hpp"
#include "ui/table_model.hpp"

namespace tolvanek::ui {

ChartImage::ChartImage(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ChartImage::Redraw(const Table& acc, char decimal_separator) {
  struct ShowAfterwards {
    QWidget* widget;
    ~ShowAfterwards() { widget->update(); }
  } show{this};
  rysuj_wykres(acc, picture_, width(), height(), decimal_separator);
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
  } catch (const Error& e) {
    message = e.what();
  } catch (const std::bad_alloc&) {
    message = msg::kOutOfMemory;
  }
  CurrentDialogs().ShowError(window(), TableModel::BytesToDisplay(ReportText(message)));
  return false;
}

void ChartImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

}  // namespace tolvanek::ui
