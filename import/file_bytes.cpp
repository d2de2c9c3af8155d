#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/error.hpp"
#include "import/readers.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::import {

FileBytes::FileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
      map_ = p;
      mapped_ = static_cast<size_t>(st.st_size);
      view_ = std::string_view(static_cast<const char*>(p), mapped_);
      ::close(fd);
      return;
    }
  }
  if (fd >= 0) ::close(fd);
  // Not a regular file, empty, or not mappable: read as the window reads.
  read_ = ReadFileBytes(path);
  view_ = read_;
}

FileBytes::~FileBytes() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

}  // namespace tolvanek::import
