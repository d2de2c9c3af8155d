#include "import/split.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

namespace tolvanek::import {

// Products of two row counts, exact.
__extension__ using Wide = unsigned __int128;

uint64_t Shuffler::Below(uint64_t m) {
  if (m <= 1) return 0;
  // 2^64 mod m, computed without 128-bit arithmetic.
  const uint64_t remainder = (std::numeric_limits<uint64_t>::max() % m + 1) % m;
  const uint64_t limit = remainder == 0 ? 0 : 0 - remainder;  // 2^64 - remainder, or 0 for "none"
  for (;;) {
    const uint64_t x = engine_();
    if (limit == 0 || x < limit) return x % m;
  }
}

void Shuffler::Shuffle(std::vector<size_t>& items) {
  for (size_t i = items.size(); i > 1; --i) {
    const size_t j = static_cast<size_t>(Below(i));
    std::swap(items[i - 1], items[j]);
  }
}

std::vector<size_t> SizesFromShares(size_t n, const std::vector<long double>& shares) {
  const size_t k = shares.size();
  std::vector<size_t> sizes(k);
  std::vector<long double> parts(k);
  size_t given = 0;
  for (size_t i = 0; i < k; ++i) {
    const long double exact = static_cast<long double>(n) * shares[i];
    sizes[i] = static_cast<size_t>(std::floor(exact));
    parts[i] = exact - std::floor(exact);
    given += sizes[i];
  }
  std::vector<size_t> order(k);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return parts[a] > parts[b]; });
  for (size_t j = 0; given < n; j = (j + 1) % k, ++given) ++sizes[order[j]];
  // Shares that add up to a little more than 1 may round over n.
  for (size_t j = k; given > n && j-- > 0;) {
    const size_t i = order[j];
    const size_t take = std::min(sizes[i], given - n);
    sizes[i] -= take;
    given -= take;
  }
  return sizes;
}

std::vector<std::vector<size_t>> StratifiedCounts(const std::vector<size_t>& class_sizes,
                                                  const std::vector<size_t>& totals) {
  const size_t classes = class_sizes.size(), k = totals.size();
  const uint64_t n = std::accumulate(class_sizes.begin(), class_sizes.end(), uint64_t{0});
  std::vector<std::vector<size_t>> counts(classes, std::vector<size_t>(k, 0));
  if (n == 0 || k == 0) return counts;
  // The exact share of class c in table i is n_c * T_i / n: its whole part
  // goes there for sure; the remainders decide where the rows left over go.
  std::vector<std::vector<uint64_t>> rest(classes, std::vector<uint64_t>(k));
  std::vector<int64_t> wanted(totals.begin(), totals.end());  // rows each table still wants
  std::vector<std::vector<char>> extra(classes, std::vector<char>(k, 0));
  std::vector<int64_t> given(k, 0);
  for (size_t c = 0; c < classes; ++c) {
    size_t left = class_sizes[c];
    for (size_t i = 0; i < k; ++i) {
      const Wide product = static_cast<Wide>(class_sizes[c]) * totals[i];
      counts[c][i] = static_cast<size_t>(product / n);
      rest[c][i] = static_cast<uint64_t>(product % n);
      left -= counts[c][i];
      wanted[i] -= static_cast<int64_t>(counts[c][i]);
    }
    // The rows left over first go to the tables with the largest remainders.
    std::vector<size_t> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rest[c][a] > rest[c][b]; });
    for (size_t j = 0; j < left; ++j) {
      extra[c][order[j]] = 1;
      ++given[order[j]];
    }
  }
  // Then rows are moved from tables given too many to tables given too few,
  // along chains of moves each of which keeps every class within one of its
  // exact share: class c may move its extra row from table u to table v when
  // it has none in v and its share in v is not whole. A rounding that meets
  // every total exists (the exact shares are one), so such a chain exists
  // while any table has too many.
  auto can_move = [&](size_t c, size_t u, size_t v) {
    return extra[c][u] == 1 && extra[c][v] == 0 && rest[c][v] > 0;
  };
  std::vector<std::vector<std::vector<size_t>>> moves(k, std::vector<std::vector<size_t>>(k));
  auto note_moves_of = [&](size_t c) {
    for (size_t u = 0; u < k; ++u)
      for (size_t v = 0; v < k; ++v)
        if (u != v && can_move(c, u, v)) moves[u][v].push_back(c);
  };
  auto move_from = [&](size_t u, size_t v) -> long {
    auto& list = moves[u][v];
    while (!list.empty() && !can_move(list.back(), u, v)) list.pop_back();
    return list.empty() ? -1 : static_cast<long>(list.back());
  };
  bool any_excess = false;
  for (size_t i = 0; i < k; ++i) any_excess = any_excess || given[i] > wanted[i];
  if (any_excess) {
    for (size_t c = 0; c < classes; ++c) note_moves_of(c);
  }
  for (size_t s = 0; s < k; ++s) {
    while (given[s] > wanted[s]) {
      // Breadth-first over the tables from s to one that wants more.
      std::vector<long> from(k, -1);
      std::vector<long> via(k, -1);
      std::deque<size_t> queue{s};
      from[s] = static_cast<long>(s);
      long target = -1;
      while (!queue.empty() && target < 0) {
        const size_t u = queue.front();
        queue.pop_front();
        for (size_t v = 0; v < k; ++v) {
          if (from[v] >= 0) continue;
          const long c = move_from(u, v);
          if (c < 0) continue;
          from[v] = static_cast<long>(u);
          via[v] = c;
          if (given[v] < wanted[v]) {
            target = static_cast<long>(v);
            break;
          }
          queue.push_back(v);
        }
      }
      if (target < 0) return counts;  // cannot happen: see above
      for (size_t v = static_cast<size_t>(target); v != s;) {
        const size_t u = static_cast<size_t>(from[v]);
        const size_t c = static_cast<size_t>(via[v]);
        extra[c][u] = 0;
        extra[c][v] = 1;
        note_moves_of(c);
        v = u;
      }
      --given[s];
      ++given[static_cast<size_t>(target)];
    }
  }
  for (size_t c = 0; c < classes; ++c)
    for (size_t i = 0; i < k; ++i) counts[c][i] += static_cast<size_t>(extra[c][i]);
  return counts;
}

namespace {

// Each class's rows, in the order of the rows given, then shuffled.
std::vector<std::vector<size_t>> ShuffledByClass(const std::vector<size_t>& rows,
                                                 const std::vector<uint32_t>& class_of, size_t classes,
                                                 Shuffler& shuffler) {
  std::vector<std::vector<size_t>> by_class(classes);
  for (size_t row : rows) by_class[class_of[row]].push_back(row);
  for (auto& members : by_class) shuffler.Shuffle(members);
  return by_class;
}

void SortEach(std::vector<std::vector<size_t>>& tables) {
  for (auto& t : tables) std::sort(t.begin(), t.end());
}

}  // namespace

std::vector<std::vector<size_t>> StratifiedSplit(const std::vector<size_t>& rows,
                                                 const std::vector<uint32_t>& class_of, size_t classes,
                                                 const std::vector<size_t>& totals, Shuffler& shuffler) {
  const auto by_class = ShuffledByClass(rows, class_of, classes, shuffler);
  std::vector<size_t> sizes(classes);
  for (size_t c = 0; c < classes; ++c) sizes[c] = by_class[c].size();
  const auto counts = StratifiedCounts(sizes, totals);
  std::vector<std::vector<size_t>> tables(totals.size());
  for (size_t c = 0; c < classes; ++c) {
    size_t next = 0;
    for (size_t i = 0; i < totals.size(); ++i) {
      for (size_t j = 0; j < counts[c][i]; ++j) tables[i].push_back(by_class[c][next++]);
    }
  }
  SortEach(tables);
  return tables;
}

std::vector<std::vector<size_t>> StratifiedFolds(const std::vector<size_t>& rows,
                                                 const std::vector<uint32_t>& class_of, size_t classes,
                                                 size_t k, Shuffler& shuffler) {
  const auto by_class = ShuffledByClass(rows, class_of, classes, shuffler);
  std::vector<std::vector<size_t>> folds(k);
  size_t position = 0;
  for (const auto& members : by_class) {
    for (size_t row : members) folds[position++ % k].push_back(row);
  }
  SortEach(folds);
  return folds;
}

}  // namespace tolvanek::import
