#include "knn/snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "knn/classes.hpp"
#include "knn/kernel.hpp"

namespace tolvanek {
namespace {

// Magnitudes the filter takes besides 0 (knn/error_bounds.md).
constexpr long double kSmallest = 0x1p-300L;
constexpr long double kLargest = 0x1p300L;

}  // namespace

QuickInfo QuickOf(const ObjectValues& o, int32_t metric, int32_t n, double* out) {
  QuickInfo q;
  std::fill(out, out + std::max(n, 0), 0.0);
  if (n < 1 || !o.Complete() || o.width != n) return q;
  q.grid.doubles = true;
  long double sum = 0;  // of |leftover| or its square
  long double largest = 0;
  for (int32_t c = 0; c < n; ++c) {
    const long double v = o.v[static_cast<size_t>(c)];
    const long double m = std::fabs(v);
    if (m != 0 && (m < kSmallest || m > kLargest)) return QuickInfo{};
    const double d = static_cast<double>(v);
    out[c] = d;
    const long double left = std::fabs(v - static_cast<long double>(d));  // exact
    if (left != 0) q.grid.doubles = false;
    sum += metric == kEuklidesa ? left * left : left;
    largest = std::max(largest, left);
    if (q.grid.doubles) JoinGrid(q.grid, d);
  }
  long double norm = sum;
  if (metric == kEuklidesa) norm = std::sqrt(sum);
  if (metric == kCzebyszewa) norm = largest;
  // The sums above round at most n times by 2^-64 each.
  q.leftover = RoundUp(norm * (1 + 0x1p-50L));
  q.usable = true;
  if (!q.grid.doubles) q.grid = ValueGrid{};
  return q;
}

bool FilterTakes(int32_t metric, const QuickInfo& q) {
  if (!FilterCovers(metric) || !q.usable) return false;
  // A "Camberra" term is no norm: only doubles, whose leftovers are 0.
  return metric != kCamberra || q.grid.doubles;
}

std::shared_ptr<const TrainingSnapshot> Snapshot(const Table& R, int32_t rows, int32_t metric, int32_t n,
                                                 const TrainingObjects& training,
                                                 const std::vector<std::string>& class_names) {
  auto s = std::make_shared<TrainingSnapshot>();
  s->metric = metric;
  s->n = n;
  s->rows = rows;
  s->table_id = R.Id();
  s->table_version = R.Version();
  s->decision = R.ColCount() - 1;
  s->class_names = class_names;
  const auto count = static_cast<size_t>(std::max(rows - 1, 0));
  s->objects.reserve(count);
  s->pointers.reserve(count);
  for (int32_t r = 1; r < rows; ++r) {
    s->objects.push_back(training.Shared(r));
    s->pointers.push_back(s->objects.back().get());
  }
  s->class_of = MembersOf(R, s->decision, rows, class_names);

  // The filter's view: every object's QuickInfo, and each class's values
  // column by column.
  const auto w = static_cast<size_t>(std::max(n, 1));
  std::vector<double> values(w);
  s->quick.resize(count);
  s->usable = FilterCovers(metric) && n >= 1;
  s->grid.doubles = true;
  std::vector<size_t> size(class_names.size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const int32_t g = s->class_of[i];
    if (g >= 0) ++size[static_cast<size_t>(g)];
  }
  s->classes.resize(class_names.size());
  for (size_t g = 0; g < class_names.size(); ++g) {
    auto& k = s->classes[g];
    k.rows.reserve(size[g]);
    k.stride = static_cast<int64_t>((size[g] + kKernelPad - 1) / kKernelPad * kKernelPad);
    if (s->usable) k.columns.assign(static_cast<size_t>(k.stride) * w, 0.0);
  }
  for (size_t i = 0; i < count; ++i) {
    QuickInfo& q = s->quick[i];
    q = QuickOf(*s->objects[i], metric, n, values.data());
    if (!FilterTakes(metric, q)) s->usable = false;
    s->grid = Join(s->grid, q.grid.doubles ? q.grid : ValueGrid{});
    const int32_t g = s->class_of[i];
    if (g < 0) continue;
    auto& k = s->classes[static_cast<size_t>(g)];
    const auto j = k.rows.size();
    k.rows.push_back(static_cast<int32_t>(i + 1));
    k.leftover = std::max(k.leftover, q.leftover);
    if (!k.columns.empty()) {
      for (size_t c = 0; c < w && c < static_cast<size_t>(n); ++c) k.columns[c * static_cast<size_t>(k.stride) + j] = values[c];
    }
  }
  if (!s->usable) {
    for (auto& k : s->classes) k.columns = std::vector<double>();
  } else if (metric == kCamberra) {
    s->column_values.resize(w);
    for (size_t c = 0; c < w; ++c) {
      auto& column = s->column_values[c];
      column.reserve(count);
      for (size_t i = 0; i < count; ++i) column.push_back(static_cast<double>(s->objects[i]->v[c]));
      std::sort(column.begin(), column.end());
    }
  }
  return s;
}

bool TrainingSnapshot::ZeroDenominator(const double* x) const {
  for (size_t c = 0; c < column_values.size(); ++c) {
    // -0 and +0 compare equal: their sum is 0 as well.
    if (std::binary_search(column_values[c].begin(), column_values[c].end(), -x[c])) return true;
  }
  return false;
}

TestObjects::TestObjects(const Table& T, int32_t tests, int32_t metric, int32_t n, char sep)
    : table_id_(T.Id()),
      table_version_(T.Version()),
      tests_(tests),
      metric_(metric),
      n_(n),
      stride_(static_cast<size_t>(std::max(n, 0))),
      sep_(sep) {
  const auto rows = static_cast<size_t>(std::max(tests, 1));
  objects_.resize(rows);
  values_.assign(rows * stride_, 0.0);
  quick_.resize(rows);
}

void TestObjects::Read(const Table& T, int32_t q) {
  auto& slot = objects_[static_cast<size_t>(q)];
  if (slot) return;
  slot.emplace(ReadObject(T, q, metric_, n_, sep_));
  quick_[static_cast<size_t>(q)] = QuickOf(*slot, metric_, n_, values_.data() + static_cast<size_t>(q) * stride_);
}

}  // namespace tolvanek
