/*
 * Keeps the distance matrix as rows that either own their cells or point to the Fill that computed
 * them for columns 1..limit-1, asking that fill again whenever such a distance is read. Defer
 * hands a row to a fill; Store and Row turn it back into owned cells through OwnCells; At and
 * ReadRow combine both sources. Allocations of rows and cells are first checked against
 * options.memory_limit, or against physical memory when that is 0, and a failure surfaces as the
 * out-of-memory Error.
 */
#include "knn/matrix.hpp"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/error.hpp"
#include "knn/fill.hpp"

namespace tolvanek {

DistanceMatrix::DistanceMatrix() = default;
DistanceMatrix::~DistanceMatrix() = default;

void DistanceMatrix::RequireRoom(size_t bytes) const {
  static const size_t physical = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    // If sysconf cannot tell, no limit applies.
    return pages > 0 && size > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(size) : SIZE_MAX;
  }();
  const size_t limit = options.memory_limit > 0 ? static_cast<size_t>(options.memory_limit) : physical;
  if (bytes > limit) throw Error(std::string(msg::kOutOfMemory));
}

std::vector<double> DistanceMatrix::NewCells() const {
  RequireRoom(static_cast<size_t>(cols_) * sizeof(double));
  return std::vector<double>(static_cast<size_t>(cols_), 0.0);
}

Kept& DistanceMatrix::KeptFills() {
  if (!kept_) kept_ = std::make_unique<Kept>();
  return *kept_;
}

void DistanceMatrix::SetLength(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) throw Error(std::string(msg::kRangeCheck));
  if (rows == Rows() && cols == cols_) return;
  RequireRoom(static_cast<size_t>(rows) * sizeof(MatrixRow));
  std::vector<MatrixRow> next;
  try {
    next.resize(static_cast<size_t>(rows));
    const int32_t keep = std::min(rows, Rows());
    for (int32_t q = 0; q < keep; ++q) {
      const MatrixRow& old = rows_[static_cast<size_t>(q)];
      MatrixRow& row = next[static_cast<size_t>(q)];
      // Rows without their own cells stay without them. A kept fill's limit is clamped, so
      // shrinking a row with limit 50 to 30 columns means it no longer reads the fill's columns
      // 30..49.
      if (!old.cells.empty()) {
        RequireRoom(static_cast<size_t>(cols) * sizeof(double));
        row.cells.assign(static_cast<size_t>(cols), 0.0);
        std::copy_n(old.cells.begin(), std::min(cols, cols_), row.cells.begin());
      }
      row.fill = old.fill;
      row.limit = std::min(old.limit, cols);
    }
  } catch (const std::bad_alloc&) {
    throw Error(std::string(msg::kOutOfMemory));
  } catch (const std::length_error&) {
    throw Error(std::string(msg::kOutOfMemory));
  }
  // Swapped only after every copy has succeeded, so a failure leaves the old matrix as it was.
  rows_.swap(next);
  cols_ = cols;
}

void DistanceMatrix::OwnCells(MatrixRow& row, int32_t q) const {
  if (row.cells.empty()) row.cells = NewCells();
  // The fill's distances are written into the cells first, so dropping the fill leaves what the
  // row reads unchanged.
  if (row.fill && row.limit > 1) row.fill->Distances(q, 1, row.limit - 1, row.cells.data() + 1);
  row.fill.reset();
  row.limit = 0;
}

double* DistanceMatrix::Row(int32_t q) {
  MatrixRow& row = rows_[static_cast<size_t>(q)];
  try {
    OwnCells(row, q);
  } catch (const std::bad_alloc&) {
    throw Error(std::string(msg::kOutOfMemory));
  }
  // Cells written from outside: nothing kept may be taken for what the
  // matrix holds any more.
  if (kept_) kept_->fills.clear();
  unfilled_ = false;
  return row.cells.data();
}

double DistanceMatrix::At(int32_t q, int32_t s) const {
  const MatrixRow& row = rows_[static_cast<size_t>(q)];
  if (row.fill && s >= 1 && s < row.limit) {
    double d = 0;
    row.fill->Distances(q, s, 1, &d);
    return d;
  }
  // Other columns, or a row without a fill, read the row's own cells, or 0 when it has none.
  return row.cells.empty() ? 0.0 : row.cells[static_cast<size_t>(s)];
}

void DistanceMatrix::ReadRow(int32_t q, int32_t count, double* out) const {
  const MatrixRow& row = rows_[static_cast<size_t>(q)];
  if (row.cells.empty()) {
    std::fill(out, out + count, 0.0);
  } else {
    std::copy_n(row.cells.begin(), count, out);
  }
  if (row.fill) {
    const int32_t end = std::min(row.limit, count);
    if (end > 1) row.fill->Distances(q, 1, end - 1, out + 1);
  }
}

void DistanceMatrix::Defer(int32_t q, std::shared_ptr<const Fill> fill, int32_t limit) {
  if (limit <= 1) return;  // no cell of this call: the row keeps what it held
  MatrixRow& row = rows_[static_cast<size_t>(q)];
  if (row.fill && row.limit > limit) {
    // Cells beyond this call's keep the earlier fill's distances: computed
    // now, they become the row's own.
    if (row.cells.empty()) row.cells = NewCells();
    // With an earlier limit of 40 and a new one of 30, columns 30..39 go into the cells.
    row.fill->Distances(q, limit, row.limit - limit, row.cells.data() + limit);
  }
  row.fill = std::move(fill);
  row.limit = limit;
}

void DistanceMatrix::Store(int32_t q, const double* values, int32_t count) {
  if (count <= 0) return;
  MatrixRow& row = rows_[static_cast<size_t>(q)];
  OwnCells(row, q);
  // Values go to columns 1..count; column 0 is never written here.
  std::copy_n(values, count, row.cells.begin() + 1);
}

}  // namespace tolvanek
