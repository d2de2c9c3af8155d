#include "knn/matrix.hpp"

#include <algorithm>
#include <new>

#include "common/error.hpp"
#include "knn/reuse.hpp"

namespace tolvanek {

DistanceMatrix::DistanceMatrix() = default;
DistanceMatrix::~DistanceMatrix() = default;

void DistanceMatrix::SetLength(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) throw Error(std::string(msg::kRangeCheck));
  if (rows == rows_ && cols == cols_) return;
  std::vector<double> next;
  try {
    next.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0.0);
  } catch (const std::bad_alloc&) {
    throw Error(std::string(msg::kOutOfMemory));
  } catch (const std::length_error&) {
    throw Error(std::string(msg::kOutOfMemory));
  }
  const int32_t keep_rows = std::min(rows, rows_);
  const int32_t keep_cols = std::min(cols, cols_);
  for (int32_t q = 0; q < keep_rows; ++q) {
    std::copy_n(Cells(q), keep_cols, next.data() + static_cast<size_t>(q) * static_cast<size_t>(cols));
  }
  data_.swap(next);
  // The old cells may hold a table's distances worth keeping aside.
  if (reuse_) reuse_->Resized(*this, std::move(next));
  rows_ = rows;
  cols_ = cols;
  ++stamp_;
}

}  // namespace tolvanek
