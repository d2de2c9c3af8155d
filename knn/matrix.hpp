// The distance matrix odleglosci: rows of doubles, [q][s] the distance between
// test object q and training object s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvanek {

class DistanceMatrix {
 public:
  int32_t Rows() const { return rows_; }
  int32_t Cols() const { return cols_; }
  // Sizes the matrix to rows x cols. Cells inside both the old and the new
  // size keep their values; new cells are 0. A negative length raises
  // "Range check error"; a size that cannot be allocated raises "Out of
  // memory" and leaves the matrix as it was.
  void SetLength(int32_t rows, int32_t cols);
  double* Row(int32_t q) { return data_.data() + static_cast<size_t>(q) * static_cast<size_t>(cols_); }
  const double* Row(int32_t q) const {
    return data_.data() + static_cast<size_t>(q) * static_cast<size_t>(cols_);
  }
  double& At(int32_t q, int32_t s) { return Row(q)[s]; }
  double At(int32_t q, int32_t s) const { return Row(q)[s]; }
  bool Contains(int32_t q, int32_t s) const { return q >= 0 && s >= 0 && q < rows_ && s < cols_; }

 private:
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  std::vector<double> data_;
};

}  // namespace tolvanek
