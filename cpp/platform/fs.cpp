/*
 * Provides POSIX file-system helpers that report failures as Result errors carrying the system
 * message and errno number. Reads and writes loop over short transfers and EINTR. Most functions
 * refuse a path that contains a NUL byte before any system call sees it. Atomic outputs go to a
 * unique dot-prefixed temporary beside the target, are created exclusively and renamed into place,
 * and the temporary is removed on failure. remove_stale_temps deletes such temporary files left by
 * writers that are gone. The remaining helpers create and remove folder trees, list folders and
 * split or join paths.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "platform/fd.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace platform::fs {

namespace {

std::unexpected<std::string> os_fail(int err) { return fail(os_error_text(err)); }

std::unexpected<std::string> nul_fail() { return fail(std::string(path::kNulInPath)); }

// Uses lstat, so a dangling symbolic link still counts as present.
bool exists_no_follow(const std::string& p) {
  if (path::has_nul(p)) return false;
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Keeps a lone root: "///" becomes "/".
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer to the message, not always into buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // Produces "<message> (os error <n>)".
  std::string out = msg;
  out += " (os error ";
  out += std::to_string(err);
  out += ")";
  return out;
}

Result<std::string> read_file(const std::string& path) {
  if (path::has_nul(path)) return nul_fail();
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
  // Stops early at EOF if the file shrank after fstat; the resize below then drops the unfilled
  // tail.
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
  // For a regular file read in full, this loop's first read returns 0 and confirms EOF.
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

// Truncates in place rather than atomically, so a failure partway through leaves a partial file.
// The mode 0666 is reduced by the umask.
Result<void> write_file(const std::string& path, std::string_view bytes) {
  if (path::has_nul(path)) return nul_fail();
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
    // A write that returns 0 with bytes still left is reported as EIO, so the loop cannot spin
    // forever.
    if (n == 0) return os_fail(EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Closes explicitly, so that a close error becomes the result instead of being dropped by the
  // destructor.
  if (int err = fd.close(); err != 0) return os_fail(err);
  return {};
}

namespace {

// A temporary name beside `target` that no other write of this or another process uses at
// the same time: the file name, the process id, the thread id and a process-wide counter.
std::string temp_sibling(std::string_view dir, std::string_view name) {
  // Relaxed ordering is enough, because only the uniqueness of each value matters.
  static std::atomic<uint64_t> counter{0};
  std::string tmp(dir);
  // For dir "out", name "a.bin", pid 42, tid 43 and counter 0, the result is
  // "out/.a.bin.42.43.0.tmp". An empty dir gives ".a.bin.42.43.0.tmp" in the current folder.
  if (!tmp.empty() && tmp.back() != '/') tmp += '/';
  tmp += '.';
  tmp += name;
  tmp += '.';
  tmp += std::to_string(::getpid());
  tmp += '.';
  tmp += std::to_string(static_cast<long>(::gettid()));
  tmp += '.';
  tmp += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  tmp += ".tmp";
  return tmp;
}

// The parent folder and file name of an output path, after creating the parent folders.
Result<std::pair<std::string, std::string>> prepare_output(const std::string& target) {
  if (path::has_nul(target)) return nul_fail();
  auto name = path::file_name(target);
  if (!name || !utf8::is_valid(*name)) return fail("invalid output path: " + utf8::to_lossy(target));
  std::string dir(path::parent(target).value_or(""));
  // Creates the parent first, so that the temporary sibling can be created there.
  if (!dir.empty()) {
    if (auto made = create_dirs(dir); !made) return std::unexpected(made.error());
  }
  return std::pair<std::string, std::string>(std::move(dir), std::string(*name));
}

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) return os_fail(EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// Checks the shape loosely: a leading '.', the ".tmp" suffix, and a last dotted field of digits
// with text before it. It does not parse the pid or the thread id.
bool is_atomic_temp_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  name.remove_prefix(1);
  name.remove_suffix(4);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos;
}

namespace {

// A decimal number exactly as std::to_string prints it: digits, no sign, no leading zero.
std::optional<uint64_t> printed_number(std::string_view text) {
  // Rejects "", "07" and, through from_chars, any sign, so each value has exactly one spelling,
  // the one temp_sibling prints.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The target name and the writer's pid of ".<name>.<pid>.<tid>.<n>.tmp", or none.
std::optional<std::pair<std::string_view, uint64_t>> parse_temp_name(std::string_view file_name) {
  if (!file_name.starts_with('.') || !file_name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = file_name.substr(1, file_name.size() - 5);
  // Peels the fields from the right, so ".a.b.42.43.7.tmp" gives n=7, tid=43 and pid=42 and leaves
  // the target "a.b"; target names may contain dots.
  std::string_view numbers[3];  // n, tid, pid, read from the right
  for (std::string_view& number : numbers) {
    size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    number = rest.substr(dot + 1);
    if (!printed_number(number)) return std::nullopt;
    rest = rest.substr(0, dot);
  }
  if (rest.empty()) return std::nullopt;
  return std::pair<std::string_view, uint64_t>(rest, *printed_number(numbers[2]));
}

bool process_gone(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return false;
  // Signal 0 only probes whether the process exists. Only ESRCH counts as gone, so EPERM, a live
  // process of another user, keeps the file.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

constexpr time_t kStaleTempAgeSeconds = 3600;

}  // namespace

// Works as a best effort: every failure is ignored. A file is deleted only when its name parses,
// its target is in names, it is a regular file (so folder temporaries are kept), it is older than
// kStaleTempAgeSeconds and its writer pid is gone.
void remove_stale_temps(const std::string& dir, const NameSet& names) {
  if (names.empty()) return;
  auto listed = list_dir(dir.empty() ? std::string(".") : dir);
  if (!listed) return;
  const time_t now = ::time(nullptr);
  for (const std::string& entry : *listed) {
    auto parsed = parse_temp_name(entry);
    if (!parsed || !names.contains(parsed->first)) continue;
    const std::string p = join(dir, entry);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtim.tv_sec <= kStaleTempAgeSeconds || !process_gone(parsed->second)) continue;
    ::unlink(p.c_str());
  }
}

void remove_stale_temps_of(const std::vector<std::string>& targets) {
  std::map<std::string, NameSet> by_dir;
  for (const std::string& target : targets) {
    auto name = path::file_name(target);
    // Groups the targets by parent folder, so each folder is listed only once.
    if (name && !path::has_nul(target)) by_dir[std::string(path::parent(target).value_or(""))].emplace(*name);
  }
  for (const auto& [dir, names] : by_dir) remove_stale_temps(dir, names);
}

Result<void> write_file_atomic(const std::string& target, std::string_view bytes) {
  auto out = prepare_output(target);
  if (!out) return std::unexpected(out.error());
  const auto& [dir, name] = *out;
  // A name left behind by a crashed process with the same pid and thread id is skipped.
  for (int attempt = 0;; ++attempt) {
    std::string tmp = temp_sibling(dir, name);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      // O_EXCL never reuses an existing name; each retry takes a fresh counter value, up to 100
      // attempts.
      if (errno == EEXIST && attempt < 100) continue;
      return os_fail(errno);
    }
    auto written = write_all(fd.get(), bytes);
    if (written) {
      if (int err = fd.close(); err != 0) written = os_fail(err);
    }
    // The temporary sits in the target's folder, so rename replaces the target in one step. On any
    // failure the temporary is unlinked and the target is left untouched.
    if (written && ::rename(tmp.c_str(), target.c_str()) != 0) written = os_fail(errno);
    if (!written) ::unlink(tmp.c_str());
    return written;
  }
}

Result<void> build_dir_atomic(const std::string& target,
                              const std::function<Result<void>(const std::string&)>& fill, bool replace) {
  auto out = prepare_output(target);
  if (!out) return std::unexpected(out.error());
  const auto& [dir, name] = *out;
  std::string tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = temp_sibling(dir, name);
    if (::mkdir(tmp.c_str(), 0777) == 0) break;
    if (errno == EEXIST && attempt < 100) continue;
    return os_fail(errno);
  }
  Result<void> done = fill(tmp);
  // A plain rename succeeds only over a missing or empty folder. An occupied target fails with
  // ENOTEMPTY or EEXIST, and with replace the two folders are swapped instead.
  if (done && ::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (replace && (err == ENOTEMPTY || err == EEXIST) &&
        ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      // The temporary name now holds the old folder, removed below.
    } else {
      // Folds EEXIST into ENOTEMPTY, so callers see a single error for an occupied target.
      done = os_fail(err == EEXIST ? ENOTEMPTY : err);
    }
  }
  // After a failure, or after an exchange that left the old folder under the temporary name, the
  // temporary is removed. Its own result is ignored so that `done` is reported.
  if (!done || exists_no_follow(tmp)) (void)remove_all(tmp);
  return done;
}

Result<void> clear_for_rename(const std::string& target, bool folder) {
  if (path::has_nul(target)) return nul_fail();
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? Result<void>{} : os_fail(errno);
  // Leaves a target that is missing or already of the wanted kind. lstat makes a symbolic link to
  // a folder count as not a folder.
  if (S_ISDIR(st.st_mode) == folder) return {};
  return remove_all(target);
}

// Uses lstat, so a symbolic link is unlinked rather than followed. It stops at the first error,
// and ENOENT from a concurrent removal is tolerated.
Result<void> remove_all(const std::string& target) {
  if (path::has_nul(target)) return nul_fail();
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? Result<void>{} : os_fail(errno);
  if (S_ISDIR(st.st_mode)) {
    auto names = list_dir(target);
    if (!names) return std::unexpected(names.error());
    for (const std::string& n : *names) {
      if (auto r = remove_all(join(target, n)); !r) return r;
    }
    if (::rmdir(target.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
    return {};
  }
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

Result<void> create_dirs(const std::string& path) {
  if (path.empty()) return {};
  if (path::has_nul(path)) return nul_fail();
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    // For EEXIST or other errors, succeeds when a folder, possibly reached through a link, is
    // already there.
    if (is_dir(path)) return {};
    return os_fail(err);
  }
  std::string parent = parent_path(path);
  // Stops when no shorter parent exists, which ends the recursion. "a/b/c" recurses to "a/b" and
  // then "a", and each mkdir is retried on the way back.
  if (parent.empty() || parent.size() >= path.size()) return os_fail(err);
  if (auto made = create_dirs(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_dir(path)) return {};
  return os_fail(err);
}

Result<void> remove_file(const std::string& path) {
  if (path::has_nul(path)) return nul_fail();
  if (::unlink(path.c_str()) != 0) return os_fail(errno);
  return {};
}

bool exists(const std::string& path) {
  if (path::has_nul(path)) return false;
  struct stat st;
  // stat follows links, so a dangling link counts as absent here, unlike exists_no_follow.
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  if (path::has_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileId> file_id(const std::string& path) {
  if (path::has_nul(path)) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Device and inode identify one file across different paths and hard links.
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool is_file(const std::string& path) {
  if (path::has_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::vector<std::string>> list_dir(const std::string& path) {
  if (path::has_nul(path)) return nul_fail();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return os_fail(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell them
    // apart.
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

std::optional<std::string> current_dir() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Doubles the buffer from 256 bytes while getcwd reports ERANGE, and gives up at 1 MiB.
    if (errno != ERANGE || buf.size() >= (size_t{1} << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  // Trims the buffer to the NUL written by getcwd.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Examples: "a/b/" → "a", "a//b" → "a", "/a" → "/", "/" → "", and "a" → "".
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
  // An absolute rel replaces base: join("d", "x") → "d/x", join("d/", "x") → "d/x", join("d",
  // "/x") → "/x".
  if (!rel.empty() && rel.front() == '/') return std::string(rel);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace platform::fs
