/*
 * Loads a file's bytes for import. A regular, non-empty file is mapped read-only; anything else is
 * read through ReadFileBytes. Decode then replaces gzip data with its inflated content and rejects
 * text in UTF-16 or UTF-32. view_ always points at whichever buffer holds the bytes, either the
 * mapping or read_. The destructor unmaps only while map_ is still set, and Decode clears it after
 * inflating.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common/error.hpp"
#include "import/readers.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::import {
namespace {

bool IsGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// The content of gzip data (members one after another, as `cat a.gz b.gz`
// makes them).
std::string Gunzip(const std::string& path, std::string_view bytes) {
  z_stream z{};
  // 16 + MAX_WBITS tells zlib to expect a gzip header and trailer rather than a raw zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) Raise(msg::kOutOfMemory);
  std::string out;
  out.resize(std::max<size_t>(bytes.size() * 4, 1 << 16));
  size_t used = 0;
  size_t in_at = 0;
  auto fail = [&](const std::string& why) {
    inflateEnd(&z);
    Raise(Shown(path) + ": the gzip data cannot be read (" + why + ")");
  };
  for (;;) {
    // avail_in and avail_out are uInt, so each call is handed at most this many bytes, and larger
    // buffers are worked through over several turns.
    constexpr size_t kStep = std::numeric_limits<uInt>::max();
    if (used == out.size()) out.resize(out.size() * 2);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + in_at));
    z.avail_in = static_cast<uInt>(std::min(bytes.size() - in_at, kStep));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(std::min(out.size() - used, kStep));
    const uInt in_before = z.avail_in, out_before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Progress is taken from what inflate left unused, since it may stop before using all of
    // either buffer.
    in_at += in_before - z.avail_in;
    used += out_before - z.avail_out;
    if (rc == Z_STREAM_END) {
      if (in_at == bytes.size()) break;
      if (!IsGzip(bytes.substr(in_at))) break;  // trailing bytes after the data, as gzip itself allows
      // Resets the stream for the next member while keeping out and used, so the members' contents
      // are joined.
      inflateReset(&z);
      continue;
    }
    if (rc == Z_MEM_ERROR) {
      inflateEnd(&z);
      Raise(msg::kOutOfMemory);
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) fail(z.msg != nullptr ? z.msg : "damaged");
    // Z_BUF_ERROR with all input used and output room to spare means the data stops mid-stream.
    // With no output room left, the loop simply grows out.
    if (rc == Z_BUF_ERROR && in_at == bytes.size() && z.avail_out > 0) fail("the file ends too soon");
  }
  inflateEnd(&z);
  out.resize(used);
  return out;
}

// A file in UTF-16 or UTF-32 (by its byte-order mark, or by the zero bytes of
// ASCII text in two-byte units) is named as such rather than read as bytes.
void RefuseWideText(const std::string& path, std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::string found;
  if (bytes.size() >= 4 && byte(0) == 0xff && byte(1) == 0xfe && byte(2) == 0 && byte(3) == 0) {
    found = "UTF-32 (little-endian)";
  } else if (bytes.size() >= 4 && byte(0) == 0 && byte(1) == 0 && byte(2) == 0xfe && byte(3) == 0xff) {
    found = "UTF-32 (big-endian)";
  } else if (bytes.size() >= 2 && byte(0) == 0xff && byte(1) == 0xfe) {
    found = "UTF-16 (little-endian)";
  } else if (bytes.size() >= 2 && byte(0) == 0xfe && byte(1) == 0xff) {
    found = "UTF-16 (big-endian)";
  } else if (bytes.size() >= 4) {
    // Without a mark: text whose every other byte is zero.
    const size_t n = std::min<size_t>(bytes.size() & ~size_t{1}, 512);
    size_t zero_odd = 0, zero_even = 0;
    for (size_t i = 0; i < n; ++i) (i % 2 == 0 ? zero_even : zero_odd) += byte(i) == 0 ? 1 : 0;
    // Little-endian ASCII such as "a\0b\0" has zeros only at odd positions.
    if (zero_odd == n / 2 && zero_even == 0) found = "UTF-16 (little-endian)";
    if (zero_even == n / 2 && zero_odd == 0) found = "UTF-16 (big-endian)";
  }
  if (!found.empty()) {
    // The first six characters, "UTF-16" or "UTF-32", are the name iconv takes.
    Raise(Shown(path) + ": the file is in " + found + ", not UTF-8; convert it first, e.g. iconv -f " +
          found.substr(0, 6) + " -t UTF-8 FILE > FILE.utf8");
  }
}

}  // namespace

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
      Decode(path);
      return;
    }
  }
  if (fd >= 0) ::close(fd);
  // Not a regular file, empty, or not mappable: read as the window reads.
  read_ = ReadFileBytes(path);
  view_ = read_;
  Decode(path);
}

void FileBytes::Decode(const std::string& path) {
  if (IsGzip(view_)) {
    std::string content = Gunzip(path, view_);
    // The inflated copy replaces the mapping, and map_ is cleared so the destructor does not unmap
    // it again.
    if (map_ != nullptr) ::munmap(map_, mapped_);
    map_ = nullptr;
    read_ = std::move(content);
    view_ = read_;
    compressed_ = true;
  }
  RefuseWideText(path, view_);
}

FileBytes::~FileBytes() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

}  // namespace tolvanek::import
