#include "knn/snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "knn/classes.hpp"
#include "knn/kernel.hpp"
#include "knn/parallel.hpp"

namespace tolvanek {
namespace {

// Magnitudes the filter takes besides 0 (knn/error_bounds.md).
constexpr long double kSmallest = 0x1p-300L;
constexpr long double kLargest = 0x1p300L;

}  // namespace

long double LeftoverMargin(int32_t n) {
  // The sum above, its squares and root, and the product below round at
  // most n + 2 times by 2^-64 each, and the two objects' leftovers are added
  // in double (2^-53): 1 + 2^-50 + (n + 2) 2^-62 covers them for every n
  // up to 2^31 (knn/error_bounds.md), and is exact in 80 bits.
  return 1 + 0x1p-50L + static_cast<long double>(std::max<int64_t>(n, 0) + 2) * 0x1p-62L;
}

QuickInfo QuickOf(const ObjectValues& o, int32_t metric, int32_t n, double* out) {
  QuickInfo q;
  std::fill(out, out + std::max(n, 0), 0.0);
  if (n < 1 || !o.Complete() || o.width != n) return q;
  bool doubles = true;
  long double sum = 0;  // of |leftover| or its square
  long double largest = 0;
  // No call inside this loop: the extended values stay in registers.
  for (int32_t c = 0; c < n; ++c) {
    const long double v = o.v[static_cast<size_t>(c)];
    const long double m = std::fabs(v);
    if (m != 0 && (m < kSmallest || m > kLargest)) return QuickInfo{};
    const double d = static_cast<double>(v);
    out[c] = d;
    const long double left = std::fabs(v - static_cast<long double>(d));  // exact
    doubles = doubles && left == 0;
    sum += metric == kEuklidesa ? left * left : left;
    largest = std::max(largest, left);
  }
  q.grid.doubles = doubles;
  if (doubles) {
    for (int32_t c = 0; c < n; ++c) JoinGrid(q.grid, out[c]);
  }
  long double norm = sum;
  if (metric == kEuklidesa) norm = std::sqrt(sum);
  if (metric == kCzebyszewa) norm = largest;
  q.leftover = RoundUp(norm * LeftoverMargin(n));
  q.usable = true;
  if (!q.grid.doubles) q.grid = ValueGrid{};
  return q;
}

bool FilterTakes(int32_t metric, const QuickInfo& q) {
  if (!FilterCovers(metric) || !q.usable) return false;
  // A "Camberra" term is no norm: only doubles, whose leftovers are 0.
  return metric != kCamberra || q.grid.doubles;
}

void TrainingSnapshot::Finish() {
  usable = FilterCovers(metric) && n >= 1;
  grid = ValueGrid{};
  grid.doubles = true;
  classes.assign(class_names.size(), Class{});
  for (size_t i = 0; i < quick.size(); ++i) {
    const QuickInfo& q = quick[i];
    if (!FilterTakes(metric, q)) usable = false;
    grid = Join(grid, q.grid.doubles ? q.grid : ValueGrid{});
    const int32_t g = class_of[i];
    if (g < 0) continue;
    Class& k = classes[static_cast<size_t>(g)];
    k.rows.push_back(static_cast<int32_t>(i + 1));
    k.leftover = std::max(k.leftover, q.leftover);
  }
}

void TrainingSnapshot::MakeColumns(const EvaluationOptions* spread) const {
  columns_.resize(classes.size());
  strides_.resize(classes.size());
  // Only the filter reads the columns, and only of a snapshot it takes (so
  // never for n < 1): any other gets none.
  if (!usable || n < 1) return;
  const auto w = static_cast<size_t>(n);
  for (size_t g = 0; g < classes.size(); ++g) {
    const auto& rows_of = classes[g].rows;
    const auto stride = (rows_of.size() + kKernelPad - 1) / kKernelPad * kKernelPad;
    strides_[g] = static_cast<int64_t>(stride);
    columns_[g].assign(stride * w, 0.0);  // the padding stays 0
    double* columns = columns_[g].data();
    ReadingPieces(spread, static_cast<int32_t>(rows_of.size()), n, [&](int32_t begin, int32_t end) {
      for (auto j = static_cast<size_t>(begin); j < static_cast<size_t>(end); ++j) {
        const double* v = values.data() + static_cast<size_t>(rows_of[j] - 1) * w;
        for (size_t c = 0; c < w; ++c) columns[c * stride + j] = v[c];
      }
    });
  }
}

void TrainingSnapshot::MakeColumnsNow(const EvaluationOptions* spread) const {
  std::call_once(columns_once_, [&] { MakeColumns(spread); });
}

const double* TrainingSnapshot::Columns(int32_t g) const {
  MakeColumnsNow(nullptr);
  return columns_[static_cast<size_t>(g)].data();
}

int64_t TrainingSnapshot::Stride(int32_t g) const {
  MakeColumnsNow(nullptr);
  return strides_[static_cast<size_t>(g)];
}

bool TrainingSnapshot::ZeroDenominator(const double* x) const {
  std::call_once(sorted_once_, [this] {
    const auto w = static_cast<size_t>(std::max(n, 0));
    sorted_.resize(w);
    for (size_t c = 0; c < w; ++c) {
      auto& column = sorted_[c];
      column.reserve(quick.size());
      for (size_t i = 0; i < quick.size(); ++i) column.push_back(values[i * w + c]);
      std::sort(column.begin(), column.end());
    }
  });
  for (size_t c = 0; c < sorted_.size(); ++c) {
    // -0 and +0 compare equal: their sum is 0 as well.
    if (std::binary_search(sorted_[c].begin(), sorted_[c].end(), -x[c])) return true;
  }
  return false;
}

std::shared_ptr<const TrainingSnapshot> Snapshot(const Table& R, int32_t rows, int32_t metric, int32_t n,
                                                 const TrainingObjects& training,
                                                 const std::vector<std::string>& class_names,
                                                 std::vector<int32_t> class_of, const EvaluationOptions* spread) {
  auto s = std::make_shared<TrainingSnapshot>();
  s->metric = metric;
  s->n = n;
  s->rows = rows;
  s->table_id = R.Id();
  s->table_version = R.Version();
  s->decision = R.ColCount() - 1;
  s->class_names = class_names;
  const auto count = static_cast<size_t>(std::max(rows - 1, 0));
  const auto w = static_cast<size_t>(std::max(n, 0));
  s->objects.reserve(count);
  s->pointers.reserve(count);
  s->quick.resize(count);
  s->values.assign(count * w, 0.0);
  for (int32_t r = 1; r < rows; ++r) {
    s->objects.push_back(training.Shared(r));
    s->pointers.push_back(s->objects.back().get());
  }
  ReadingPieces(spread, static_cast<int32_t>(count), n, [&](int32_t begin, int32_t end) {
    for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
      s->quick[i] = QuickOf(*s->pointers[i], metric, n, s->values.data() + i * w);
    }
  });
  s->class_of = std::move(class_of);
  s->Finish();
  return s;
}

std::shared_ptr<const TrainingSnapshot> Derive(const TrainingSnapshot& base, const Table& R,
                                               const TrainingObjects& training, const std::vector<int32_t>& rows,
                                               std::vector<int32_t> class_of, TrainingSnapshot* recycle) {
  auto s = std::make_shared<TrainingSnapshot>();
  if (recycle != nullptr) {
    // Copies below reuse the room these vectors hold.
    s->objects = std::move(recycle->objects);
    s->pointers = std::move(recycle->pointers);
    s->quick = std::move(recycle->quick);
    s->values = std::move(recycle->values);
  }
  s->metric = base.metric;
  s->n = base.n;
  s->rows = base.rows;
  s->table_id = R.Id();
  s->table_version = R.Version();
  s->decision = R.ColCount() - 1;
  s->class_names = base.class_names;
  s->objects = base.objects;
  s->pointers = base.pointers;
  s->class_of = std::move(class_of);
  s->quick = base.quick;
  s->values = base.values;
  const auto w = static_cast<size_t>(std::max(s->n, 0));
  for (int32_t r : rows) {
    const auto i = static_cast<size_t>(r - 1);
    const bool same = SameObject(*training.Shared(r), *s->pointers[i]);
    s->objects[i] = training.Shared(r);
    s->pointers[i] = s->objects[i].get();
    if (!same) s->quick[i] = QuickOf(*s->pointers[i], s->metric, s->n, s->values.data() + i * w);
  }
  s->Finish();
  return s;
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

const std::vector<std::string>& TestObjects::ClassNames(const Table& T, int32_t decision) {
  if (decision != names_decision_) {
    names_ = ClassesOf(T, decision, tests_).names;
    names_decision_ = decision;
  }
  return names_;
}

void TestObjects::Read(const Table& T, int32_t q) {
  auto& slot = objects_[static_cast<size_t>(q)];
  if (slot) return;
  slot.emplace(ReadObject(T, q, metric_, n_, sep_));
  quick_[static_cast<size_t>(q)] = QuickOf(*slot, metric_, n_, values_.data() + static_cast<size_t>(q) * stride_);
}

}  // namespace tolvanek
