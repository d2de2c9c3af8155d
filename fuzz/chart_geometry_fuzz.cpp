// Reads arbitrary bytes into the accuracy table as the load of Acc does, plans
// the chart for an arbitrary picture size and checks the plan against a
// second, plain working-out of the chart: the same operations in the same
// order, and where the chart cannot go on, the same error, always one of the
// program's own texts, with the operations worked out before it kept. Small
// pictures are also painted.
//
// Input: byte 0 holds flags (bit 0: decimal comma; bit 1: sizes from the whole
// 32-bit range instead of small ones; bit 2: paint), bytes 1..4 the width and
// 5..8 the height, the rest is the text of the table.
#include <QCollator>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "common/error.hpp"
#include "common/numbers.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"
#include "paint/chart.hpp"
#include "paint/chart_geometry.hpp"
#include "paint/display_text.hpp"

using namespace tolvanek;
using namespace tolvanek::paint;


namespace {

using chart_op::Fill;
using chart_op::Line;
using chart_op::Pixels;
using chart_op::Text;

std::optional<double> AsDouble(const std::string& text, char sep, std::string& error) {
  auto v = TryTextToFloat(text, sep);
  if (!v) {
    error = msg::NotAFloat(text);
    return std::nullopt;
  }
  const double d = static_cast<double>(*v);
  if (std::isinf(d)) {
    error = std::string(msg::kOverflow);
    return std::nullopt;
  }
  return d;
}

// x / y as the chart divides: a zero divisor or an infinite quotient is an error.
std::optional<long double> Quotient(long double x, long double y, std::string& error) {
  if (y == 0) {
    error = std::string(x == 0 ? msg::kInvalidOperation : msg::kDivisionByZero);
    return std::nullopt;
  }
  const long double q = x / y;
  if (std::isinf(q)) {
    error = std::string(msg::kOverflow);
    return std::nullopt;
  }
  return q;
}

// The plain working-out: appends to `ops` and returns the error text, or the
// empty text when the chart is complete.
std::string Expected(const Table& acc, int64_t W, int64_t H, char sep, const QCollator& collation,
                     std::vector<ChartOp>& ops) {
  const int64_t N = acc.RowCount();
  const int64_t step = (W - 60) / N;
  const int64_t d = (H - 30) / 7;
  ops.push_back(Fill{0, 0, W, H, kChartBackground});
  ops.push_back(Line{10, H - 20, W - 10, H - 20, kChartBlack, 1});
  ops.push_back(Line{40, H - 10, 40, 10, kChartBlack, 1});
  for (int64_t r = 1; r < N; ++r) {
    ops.push_back(Pixels{r * step + 40, H - 18, r * step + 40, H - 22, kChartBlack});
    ops.push_back(Text{r * step + 37, H - 15, std::to_string(r - 1)});
  }
  ops.push_back(Text{N * step + 30, H - 15, "Seria"});

  // The whole value list, sorted; of texts the collation finds equal the one
  // met first stays.
  std::vector<std::pair<QString, std::string>> list;
  for (int64_t r = 1; r < N; ++r) {
    for (int c = 1; c <= 2; ++c) {
      const std::string& t = acc.Cell(c, static_cast<int32_t>(r));
      if (!t.empty()) list.emplace_back(BytesToDisplay(t), t);
    }
  }
  if (list.empty()) return {};
  std::stable_sort(list.begin(), list.end(),
                   [&](const auto& a, const auto& b) { return collation.compare(a.first, b.first) < 0; });
  const std::string& first = list.front().second;
  size_t last = list.size() - 1;
  while (last > 0 && collation.compare(list[last - 1].first, list.back().first) == 0) --last;

  std::string error;
  const auto max = AsDouble(list[last].second, sep, error);
  if (!max) return error;
  const auto min = AsDouble(first, sep, error);
  if (!min) return error;
  const long double label_step = static_cast<double>((static_cast<long double>(*max) - *min) / 5);
  for (int64_t i = 1; i <= 6; ++i) {
    ops.push_back(Pixels{38, H - i * d - 20, 42, H - i * d - 20, kChartBlack});
    ops.push_back(Text{0, H - i * d - 27,
                       FormatFixed(*min + static_cast<long double>(i - 1) * label_step, 4, sep)});
  }
  ops.push_back(Text{10, H - 7 * d - 27, "Acc"});

  const auto span_quotient = Quotient(static_cast<long double>(*max) - *min, H - 2 * d - 30, error);
  if (!span_quotient) return error;
  const double scale = static_cast<double>(*span_quotient);
  if (std::isinf(scale)) return std::string(msg::kOverflow);
  auto y_of = [&](double v) -> std::optional<int64_t> {
    const auto q = Quotient(static_cast<long double>(v) - *min, scale, error);
    if (!q) return std::nullopt;
    const long double n = std::nearbyint(*q);
    if (!(std::fabs(n) <= 4611686018427387904.0L)) {
      error = std::string(msg::kOverflow);
      return std::nullopt;
    }
    return H - d - 20 - static_cast<int64_t>(n);
  };
  for (int64_t r = 2; r < N; ++r) {
    double v[4];
    const int32_t cells[4][2] = {{1, static_cast<int32_t>(r - 1)},
                                 {2, static_cast<int32_t>(r - 1)},
                                 {1, static_cast<int32_t>(r)},
                                 {2, static_cast<int32_t>(r)}};
    for (int i = 0; i < 4; ++i) {
      const auto x = AsDouble(acc.Cell(cells[i][0], cells[i][1]), sep, error);
      if (!x) return error;
      v[i] = *x;
    }
    const auto ya = y_of(v[0]);
    if (!ya) return error;
    const auto yc = y_of(v[2]);
    if (!yc) return error;
    ops.push_back(Line{(r - 1) * step + 40, *ya, r * step + 40, *yc, kChartRed, 2});
    const auto yb = y_of(v[1]);
    if (!yb) return error;
    const auto ye = y_of(v[3]);
    if (!ye) return error;
    ops.push_back(Line{(r - 1) * step + 40, *yb, r * step + 40, *ye, kChartGreen, 2});
  }
  return {};
}

bool IsProgramText(const std::string& e) {
  if (e == msg::kInvalidOperation || e == msg::kDivisionByZero || e == msg::kOverflow) return true;
  const std::string tail = "' is not a valid floating point value";
  return e.size() >= tail.size() + 1 && e.front() == '\'' && e.compare(e.size() - tail.size(), tail.size(), tail) == 0;
}

uint32_t Word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Painting texts needs the application's fonts; no screen is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t flags = data[0];
  const char sep = (flags & 1) ? ',' : '.';
  int64_t W = static_cast<int32_t>(Word(data + 1));
  int64_t H = static_cast<int32_t>(Word(data + 5));
  if (!(flags & 2)) {
    W = static_cast<int64_t>(Word(data + 1) % 1400) - 200;
    H = static_cast<int64_t>(Word(data + 5) % 1000) - 200;
  }
  std::string_view text(reinterpret_cast<const char*>(data) + 9, size - 9);

  // The load of Acc: the text into the buffer, pobierz_macierz(4), macierz_opis(4).
  Form f;
  f.decimal_separator = sep;
  f.Memo1.SetText(text);
  f.pobierz_macierz(4);
  f.macierz_opis(4);
  const Table& acc = f.StringGrid4;

  static QCollator* collation = [] {
    auto* c = new QCollator(QLocale());
    c->setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();

  std::vector<ChartOp> ops;
  std::string error;
  try {
    PlanChart(acc, W, H, sep, *collation, ops);
  } catch (const Error& e) {
    error = e.text();
    CHECK(!error.empty());
  }
  if (!error.empty()) CHECK(IsProgramText(error));

  std::vector<ChartOp> want;
  const std::string want_error = Expected(acc, W, H, sep, *collation, want);
  CHECK(error == want_error);
  CHECK(ops == want);

  // The window's own call: the default collation gives the same plan.
  std::vector<ChartOp> again;
  std::string again_error;
  try {
    PlanChart(acc, W, H, sep, again);
  } catch (const Error& e) {
    again_error = e.text();
  }
  CHECK(again_error == error);
  CHECK(again == ops);

  // Painting a small picture: the same error, and a picture of the size asked.
  if ((flags & 4) && W > 0 && H > 0 && W <= 400 && H <= 400) {
    QImage picture;
    std::string painted_error;
    try {
      rysuj_wykres(acc, picture, static_cast<int>(W), static_cast<int>(H), sep);
    } catch (const Error& e) {
      painted_error = e.text();
    }
    CHECK(painted_error == error);
    CHECK(picture.width() == W && picture.height() == H);
  }
  return 0;
}
