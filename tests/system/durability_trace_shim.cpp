// Put in front of the C library with LD_PRELOAD: writes to VOREL_TRACE_FILE,
// line by line and in the order they happened, what decides which spool
// files a power cut would leave, and when the station was told an alarm was
// taken:
//   create INODE PATH    a file made under VOREL_TRACE_DIR
//   write INODE          bytes written to it
//   fsync INODE          flushed (fsync or fdatasync returned 0)
//   fsyncdir PATH        VOREL_TRACE_DIR itself flushed
//   rename OLD NEW       a name moved (rename, renameat, renameat2)
//   link OLD NEW         a second name given (link, linkat)
//   unlink PATH          a name removed (unlink, unlinkat, remove)
//   ack N                N ACK bytes about to be written to a terminal
// A flush is written once it has returned, an ACK before its bytes go: an
// ACK that came before a flush ended can never be read as after it. Paths
// are absolute. Only for the program under test.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr unsigned char kAck = 0x06;

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The shim's own state, made at its first use: a call that comes before the
// shim's constructors ran still finds it.
struct Trace {
  std::mutex mutex;
  int fd = -1;
  std::string dir;                // VOREL_TRACE_DIR without a trailing slash
  std::map<int, ino_t> files;     // open descriptors of files under dir
  std::set<int> dirHandles;       // open descriptors of dir itself

  Trace() {
    const char* file = std::getenv("VOREL_TRACE_FILE");
    const char* under = std::getenv("VOREL_TRACE_DIR");
    if (!file || !under || !*under) return;
    dir = under;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    fd = static_cast<int>(::syscall(SYS_open, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  bool On() const { return fd >= 0; }
  // One write a line: lines of several threads never mix.
  void Line(const std::string& line) {
    const std::string text = line + "\n";
    ::syscall(SYS_write, fd, text.data(), text.size());
  }
  std::string Absolute(int dirfd, const char* path) const {
    std::string p = path ? path : "";
    if (!p.empty() && p[0] == '/') return p;
    std::string base;
    if (dirfd == AT_FDCWD) {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) base = cwd;
    } else {
      char link[64];
      char target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = ::readlink(link, target, sizeof target - 1);
      if (n > 0) base.assign(target, static_cast<std::size_t>(n));
    }
    while (p.starts_with("./")) p.erase(0, 2);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == ".") return base;
    return base + "/" + p;
  }
  bool IsDir(const std::string& path) const { return path == dir; }
  bool Under(const std::string& path) const { return path.size() > dir.size() + 1 && path.starts_with(dir + "/"); }
};

// Never destroyed: descriptors are still closed while the program ends.
Trace& TheTrace() {
  static Trace* const trace = new Trace;
  return *trace;
}

// Notes a descriptor just opened (or made) at `path`.
void Opened(int dirfd, const char* path, int flags, int fd) {
  Trace& t = TheTrace();
  if (fd < 0 || !t.On()) return;
  const int saved = errno;
  const std::string p = t.Absolute(dirfd, path);
  std::lock_guard lock(t.mutex);
  t.files.erase(fd);
  t.dirHandles.erase(fd);
  if (t.IsDir(p)) {
    t.dirHandles.insert(fd);
  } else if (t.Under(p)) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      t.files[fd] = st.st_ino;
      if (flags & O_CREAT) t.Line("create " + std::to_string(st.st_ino) + " " + p);
    }
  }
  errno = saved;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

void Renamed(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, const char* what) {
  Trace& t = TheTrace();
  if (!t.On()) return;
  const int saved = errno;
  const std::string from = t.Absolute(olddirfd, oldpath);
  const std::string to = t.Absolute(newdirfd, newpath);
  if (t.Under(from) || t.Under(to)) {
    std::lock_guard lock(t.mutex);
    t.Line(std::string(what) + " " + from + " " + to);
  }
  errno = saved;
}

void Unlinked(int dirfd, const char* path) {
  Trace& t = TheTrace();
  if (!t.On()) return;
  const int saved = errno;
  const std::string p = t.Absolute(dirfd, path);
  if (t.Under(p)) {
    std::lock_guard lock(t.mutex);
    t.Line("unlink " + p);
  }
  errno = saved;
}

void Flushed(int fd) {
  Trace& t = TheTrace();
  if (!t.On()) return;
  std::lock_guard lock(t.mutex);
  if (const auto it = t.files.find(fd); it != t.files.end()) t.Line("fsync " + std::to_string(it->second));
  if (t.dirHandles.contains(fd)) t.Line("fsyncdir " + t.dir);
}

}  // namespace

// The spool's files and its directory are opened by open; Qt's files by
// open64, the same call on a 64-bit system, so it is the same function here.
// A file made some other way is missing from the trace, and the test says so.
extern "C" int open(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = next(path, flags, mode);
  Opened(AT_FDCWD, path, flags, fd);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  Trace& t = TheTrace();
  if (t.On()) {
    std::lock_guard lock(t.mutex);
    t.files.erase(fd);
    t.dirHandles.erase(fd);
  }
  return next(fd);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  Trace& t = TheTrace();
  if (t.On() && count > 0) {
    const int saved = errno;
    bool traced = false;
    {
      std::lock_guard lock(t.mutex);
      if (const auto it = t.files.find(fd); it != t.files.end()) {
        traced = true;
        t.Line("write " + std::to_string(it->second));
      }
    }
    if (!traced && ::isatty(fd)) {
      const auto* bytes = static_cast<const unsigned char*>(buffer);
      const long acks = std::count(bytes, bytes + count, kAck);
      if (acks > 0) {
        std::lock_guard lock(t.mutex);
        t.Line("ack " + std::to_string(acks));
      }
    }
    errno = saved;
  }
  return next(fd, buffer, count);
}

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  const int result = next(fd);
  if (result == 0) Flushed(fd);
  return result;
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  const int result = next(fd);
  if (result == 0) Flushed(fd);
  return result;
}

extern "C" int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const int result = next(from, to);
  if (result == 0) Renamed(AT_FDCWD, from, AT_FDCWD, to, "rename");
  return result;
}

extern "C" int renameat(int fromdir, const char* from, int todir, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = next(fromdir, from, todir, to);
  if (result == 0) Renamed(fromdir, from, todir, to, "rename");
  return result;
}

extern "C" int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const int result = next(fromdir, from, todir, to, flags);
  if (result == 0) Renamed(fromdir, from, todir, to, "rename");
  return result;
}

extern "C" int link(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  const int result = next(from, to);
  if (result == 0) Renamed(AT_FDCWD, from, AT_FDCWD, to, "link");
  return result;
}

extern "C" int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int result = next(fromdir, from, todir, to, flags);
  if (result == 0) Renamed(fromdir, from, todir, to, "link");
  return result;
}

extern "C" int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  const int result = next(path);
  if (result == 0) Unlinked(AT_FDCWD, path);
  return result;
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  const int result = next(dirfd, path, flags);
  if (result == 0) Unlinked(dirfd, path);
  return result;
}

extern "C" int remove(const char* path) {
  static const auto next = Next<int (*)(const char*)>("remove");
  const int result = next(path);
  if (result == 0) Unlinked(AT_FDCWD, path);
  return result;
}
