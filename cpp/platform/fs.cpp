#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/utf8.h"

namespace platform::fs {

namespace {

std::unexpected<std::string> os_fail(int err) { return fail(os_error_text(err)); }

// Closes the descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so a failing close is reported; returns 0 or an errno value.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer to the message, not always into buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string out = msg;
  out += " (os error ";
  out += std::to_string(err);
  out += ")";
  return out;
}

Result<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  std::string out;
  // A regular file is read straight into a string of its size; whatever follows (a file
  // that grew, or one whose size is unknown) is read through the buffer until EOF.
  struct stat st;
  size_t expected = 0;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<size_t>(st.st_size);
  }
  out.resize(expected);
  size_t got = 0;
  while (got < expected) {
    ssize_t n = ::read(fd.get(), out.data() + got, expected - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!utf8::is_valid(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_fail(errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) return os_fail(EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (int err = fd.close(); err != 0) return os_fail(err);
  return {};
}

Result<void> write_file_atomic(const std::string& path, std::string_view bytes) {
  std::string_view trimmed = strip_trailing_slashes(path);
  size_t slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail("invalid output path: " + path);
  std::string parent = parent_path(trimmed);
  if (!parent.empty()) {
    if (auto made = create_dirs(parent); !made) return made;
  }
  std::string tmp = slash == std::string_view::npos ? std::string() : std::string(trimmed.substr(0, slash + 1));
  tmp += '.';
  tmp += name;
  tmp += '.';
  tmp += std::to_string(::getpid());
  tmp += ".tmp";
  if (auto w = write_file(tmp, bytes); !w) return w;
  if (::rename(tmp.c_str(), std::string(trimmed).c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_fail(err);
  }
  return {};
}

Result<void> create_dirs(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return os_fail(err);
  }
  std::string parent = parent_path(path);
  if (parent.empty() || parent.size() >= path.size()) return os_fail(err);
  if (auto made = create_dirs(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_dir(path)) return {};
  return os_fail(err);
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_fail(errno);
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::vector<std::string>> list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return os_fail(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return os_fail(err);
      return names;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

std::string parent_path(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return p.size() > 1 ? std::string("/") : std::string();
  std::string_view parent = strip_trailing_slashes(p.substr(0, slash));
  return std::string(parent);
}

std::string join(std::string_view base, std::string_view rel) {
  if (base.empty()) return std::string(rel);
  if (!rel.empty() && rel.front() == '/') return std::string(rel);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace platform::fs
