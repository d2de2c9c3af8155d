#include "tables/text_form.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error.hpp"

namespace tolvanek {
namespace fs = std::filesystem;

std::vector<std::string> CutLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> CutTokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  ForEachToken(line, [&](std::string_view token) { tokens.push_back(token); });
  return tokens;
}

const std::string& TextBuffer::Line(size_t i) const {
  static const std::string kEmpty;
  return i < lines_.size() ? lines_[i] : kEmpty;
}

std::string TextBuffer::Text() const {
  size_t total = 0;
  for (const auto& l : lines_) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TextBuffer::LoadFromFile(const fs::path& path) { SetText(ReadFileBytes(path)); }

void TextBuffer::SaveToFile(const fs::path& path) const { WriteFileAtomically(path, Text()); }

namespace {
std::string FullPath(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs.lexically_normal()).string();
}

std::string Reason(int err) {
  std::string r = std::strerror(err);
  return r;
}
}  // namespace

std::string ReadFileBytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(msg::CannotOpen(FullPath(path), Reason(errno)));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Error(msg::CannotOpen(FullPath(path), Reason(EISDIR)));
  }
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw Error(msg::CannotOpen(FullPath(path), Reason(err)));
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

namespace {
// Writes the bytes into what the path names as it is, without a temporary file.
void WriteInto(const fs::path& target, const std::string& shown, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw Error(msg::CannotCreate(shown, Reason(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw Error(msg::CannotCreate(shown, Reason(err)));
    }
    done += static_cast<size_t>(put);
  }
  if (::close(fd) != 0) throw Error(msg::CannotCreate(shown, Reason(errno)));
}

// Writes all the bytes at the offset; 0, or the error number.
int WriteAt(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(put);
  }
  return 0;
}

// Replaces a regular file's content where it is, as an editor does when it may
// write the file but not the folder: the old content is read first, the new
// one written over it and cut to its length, and on any failure the old one
// is written back. The file keeps its owner, its permissions and its links.
void WriteInPlace(const fs::path& target, const std::string& shown, std::string_view bytes) {
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  const bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);  // may be written only
  if (fd < 0) throw Error(msg::CannotCreate(shown, Reason(errno)));
  std::string old;
  int err = 0;
  if (readable) {
    char buf[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd, buf, sizeof buf, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        err = errno;
        break;
      }
      if (got == 0) break;
      old.append(buf, static_cast<size_t>(got));
      at += got;
    }
  }
  if (err == 0) err = WriteAt(fd, bytes, 0);
  if (err == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0 && readable) {
    // Back to what the file held; the reason told is the first failure's.
    if (WriteAt(fd, old, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0) ::fsync(fd);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw Error(msg::CannotCreate(shown, Reason(err)));
}

// The temporary file or the renaming failed for a reason that writing the
// file in place avoids: no permission to write the folder, or a file system
// that cannot rename.
bool InPlaceHelps(int err) {
  return err == EACCES || err == EPERM || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV;
}
}  // namespace

void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  // Write through a symbolic link to the file it names, keeping the link.
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  const std::string shown = FullPath(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (fs::is_directory(target, ec)) throw Error(msg::CannotCreate(shown, Reason(EISDIR)));
  // A file that exists but may not be written is not replaced either.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    throw Error(msg::CannotCreate(shown, Reason(errno)));
  }
  // A device or a pipe is written into, never replaced by a regular file.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    WriteInto(target, shown, bytes);
    return;
  }
  // The temporary file is named after the file, behind a dot; the name is cut
  // so that with the dot and the suffix it fits the folder's longest name.
  std::string base = target.filename().string();
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  const size_t room = static_cast<size_t>(name_max > 16 ? name_max : 255) - 8;  // "." and ".XXXXXX"
  if (base.size() > room) base.resize(room);
  std::string tmpl = (dir / ("." + base + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (InPlaceHelps(err) && ::access(target.c_str(), F_OK) == 0) return WriteInPlace(target, shown, bytes);
    throw Error(msg::CannotCreate(shown, Reason(err)));
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(name.data());
    throw Error(msg::CannotCreate(shown, Reason(err)));
  };
  // Keep the permissions of a file being replaced; a new file gets the usual
  // mode for a new file (0666 less the umask).
  struct stat st {};
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(put);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.data());
    throw Error(msg::CannotCreate(shown, Reason(err)));
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(name.data());
    if (InPlaceHelps(err) && ::access(target.c_str(), F_OK) == 0) return WriteInPlace(target, shown, bytes);
    throw Error(msg::CannotCreate(shown, Reason(err)));
  }
}

}  // namespace tolvanek
