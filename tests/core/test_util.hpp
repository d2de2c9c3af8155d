// Helpers shared by the core tests.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#if defined(__SANITIZE_ADDRESS__)
// The address sanitiser's count of the bytes it holds for the program.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "tables/table.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::test {

// A fresh directory under the temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvanek-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  WriteFileAtomically(p, bytes);
}

// Row r of a table, columns from..to, joined by '|'.
inline std::string RowText(const Table& t, int r, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) {
    if (c > from) s += '|';
    s += t.Cell(c, r);
  }
  return s;
}

// The bytes the process holds on the heap now (the sanitiser's count in a
// sanitised build, where it owns the heap).
inline long long HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
#endif
}

}  // namespace tolvanek::test
