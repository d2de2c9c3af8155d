#include "paint/chart_geometry.hpp"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <cmath>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "paint/display_text.hpp"

namespace tolvanek::paint {

namespace {

using chart_op::Fill;
using chart_op::Line;
using chart_op::Pixels;
using chart_op::Text;

// A result kept as a double. A value beyond the double range is an overflow,
// never an infinity; one too small for it becomes a subnormal or zero quietly.
double StoreDouble(long double value) {
  const double stored = static_cast<double>(value);
  if (std::isnan(stored)) Raise(msg::kInvalidOperation);
  if (std::isinf(stored)) Raise(msg::kOverflow);
  return stored;
}

// x / y with the floating-point errors raised: 0 / 0 is an invalid
// operation, any other x / 0 a division by zero.
long double Divide(long double x, long double y) {
  if (y == 0) Raise(x == 0 ? msg::kInvalidOperation : msg::kDivisionByZero);
  const long double quotient = x / y;
  if (std::isinf(quotient)) Raise(msg::kOverflow);
  return quotient;
}

// The ends of the value list: the filled accuracy cells ordered as text, a
// text equal to one already listed left out. Only the first and the last text
// are ever read, so only they are kept; of texts the collation finds equal the
// one met first stays, as it would in the list.
class ValueListEnds {
 public:
  explicit ValueListEnds(const QCollator& collation) : collation_(collation) {}

  void Add(const std::string& text) {
    QString shown = BytesToDisplay(text);
    if (!any_) {
      any_ = true;
      first_ = last_ = text;
      first_shown_ = last_shown_ = shown;
      return;
    }
    if (collation_.compare(shown, first_shown_) < 0) {
      first_ = text;
      first_shown_ = shown;
    }
    if (collation_.compare(shown, last_shown_) > 0) {
      last_ = text;
      last_shown_ = std::move(shown);
    }
  }

  bool Empty() const { return !any_; }
  const std::string& First() const { return first_; }
  const std::string& Last() const { return last_; }

 private:
  const QCollator& collation_;
  bool any_ = false;
  std::string first_, last_;
  QString first_shown_, last_shown_;
};

// A rounded offset beyond this is no pixel position any more.
constexpr long double kMaxOffset = 4611686018427387904.0L;  // 2^62

}  // namespace

void PlanChart(const Table& acc, int64_t width, int64_t height, char decimal_separator,
               std::vector<ChartOp>& ops) {
  QCollator collation{QLocale()};
  collation.setCaseSensitivity(Qt::CaseInsensitive);
  PlanChart(acc, width, height, decimal_separator, collation, ops);
}

void PlanChart(const Table& acc, int64_t width, int64_t height, char decimal_separator,
               const QCollator& collation, std::vector<ChartOp>& ops) {
  const int64_t W = width;
  const int64_t H = height;
  const int64_t N = acc.RowCount();  // at least 1
  const int64_t step = (W - 60) / N;
  const int64_t d = (H - 30) / 7;
  auto X = [step](int64_t r) { return r * step + 40; };

  ValueListEnds values(collation);
  for (int64_t r = 1; r <= N - 1; ++r) {
    for (int32_t c = 1; c <= 2; ++c) {
      const std::string& text = acc.Cell(c, static_cast<int32_t>(r));
      if (!text.empty()) values.Add(text);
    }
  }

  ops.push_back(Fill{0, 0, W, H, kChartBackground});
  ops.push_back(Line{10, H - 20, W - 10, H - 20, kChartBlack, 1});
  ops.push_back(Line{40, H - 10, 40, 10, kChartBlack, 1});
  for (int64_t r = 1; r <= N - 1; ++r) {
    ops.push_back(Pixels{X(r), H - 18, X(r), H - 22, kChartBlack});
    ops.push_back(Text{X(r) - 3, H - 15, std::to_string(r - 1)});
  }
  ops.push_back(Text{N * step + 30, H - 15, "Seria"});
  if (values.Empty()) return;

  const double max = StoreDouble(TextToFloat(values.Last(), decimal_separator));
  const double min = StoreDouble(TextToFloat(values.First(), decimal_separator));
  const double label_step = StoreDouble((static_cast<long double>(max) - min) / 5);

  for (int64_t i = 1; i <= 6; ++i) {
    const int64_t y = H - i * d - 20;
    ops.push_back(Pixels{38, y, 42, y, kChartBlack});
    const long double label = min + static_cast<long double>(i - 1) * label_step;
    ops.push_back(Text{0, H - i * d - 27, FormatFixed(label, 4, decimal_separator)});
  }
  ops.push_back(Text{10, H - 7 * d - 27, "Acc"});

  // The data span is 5d plus the remainder of (H - 30) div 7.
  const int64_t span = H - 2 * d - 30;
  const double scale =
      StoreDouble(Divide(static_cast<long double>(max) - min, static_cast<long double>(span)));
  // Halves go to the even neighbour: nearbyint in the default rounding mode.
  auto Y = [&](double v) -> int64_t {
    const long double n = std::nearbyint(Divide(static_cast<long double>(v) - min, scale));
    if (!(std::fabs(n) <= kMaxOffset)) Raise(msg::kOverflow);
    return H - d - 20 - static_cast<int64_t>(n);
  };

  for (int64_t r = 2; r <= N - 1; ++r) {
    const auto prev = static_cast<int32_t>(r - 1);
    const auto row = static_cast<int32_t>(r);
    const double a = StoreDouble(acc.Number(1, prev, decimal_separator));
    const double b = StoreDouble(acc.Number(2, prev, decimal_separator));
    const double c = StoreDouble(acc.Number(1, row, decimal_separator));
    const double e = StoreDouble(acc.Number(2, row, decimal_separator));
    const int64_t ya = Y(a);
    const int64_t yc = Y(c);
    ops.push_back(Line{X(r - 1), ya, X(r), yc, kChartRed, 2});
    const int64_t yb = Y(b);
    const int64_t ye = Y(e);
    ops.push_back(Line{X(r - 1), yb, X(r), ye, kChartGreen, 2});
  }
}

}  // namespace tolvanek::paint
