#include "textio/replace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <sys/wait.h>
#include <filesystem>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "textio/reader.h"
#include "textio/stop.h"

namespace textio {

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// The file a path names once its symbolic links are followed (the last
// component only; the folders are used as they are). False on a loop.
bool follow_links(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
    std::string to(buf.data(), static_cast<std::size_t>(n));
    path = (to.empty() || to[0] != '/') ? folder_of(path) + to : to;
  }
  errno = ELOOP;
  return false;
}

// The temporaries of the process (files beside their targets, working
// folders), removed when the program is stopped by a signal (an interrupt,
// a termination, a hang-up, a closed pipe), so that none stays behind. The
// handler may only use async-signal-safe calls: paths live in fixed slots,
// and folders are emptied with openat, getdents64 and unlinkat.
constexpr int kSlots = 16;
struct Slot {
  char path[4096];
  volatile sig_atomic_t kind;  // 0 free, 1 file, 2 folder
};
Slot g_slots[kSlots];

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Removes everything inside the open folder fd, depth first (a bounded
// depth: the folders are the program's own).
void empty_folder(int fd, int depth) {
  alignas(8) char buf[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) return;
    bool removed = false;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (unlinkat(fd, name, 0) == 0) {
        removed = true;
        continue;
      }
      if (depth < 16) {
        const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          empty_folder(sub, depth + 1);
          close(sub);
        }
      }
      if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
    }
    // Entries were removed: read the folder again from its start, until a
    // pass removes nothing more.
    if (!removed) return;
    lseek(fd, 0, SEEK_SET);
  }
}

void remove_slot(const Slot& s) {
  if (s.kind == 1) {
    unlink(s.path);
  } else if (s.kind == 2) {
    const int fd = open(s.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      empty_folder(fd, 0);
      close(fd);
    }
    rmdir(s.path);
  }
}

// A child program the command is waiting for (0: none); on a signal it is
// ended first, so that it neither outlives the command nor writes into a
// folder being removed.
volatile sig_atomic_t g_child = 0;

void end_child() {
  const pid_t child = static_cast<pid_t>(g_child);
  if (child <= 0) return;
  kill(child, SIGTERM);
  // A moment to end by itself (async-signal-safe waits), then for good.
  for (int i = 0; i < 40; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) return;
    const struct timespec pause = {0, 50000000};  // 50 ms
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

extern "C" void remove_temporaries_and_stop(int sig) {
  end_child();
  for (const Slot& s : g_slots) remove_slot(s);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int watch_temporary(const std::string& path, bool folder) {
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      if (std::signal(sig, SIG_IGN) != SIG_IGN) std::signal(sig, remove_temporaries_and_stop);
    return true;
  }();
  (void)installed;
  if (path.size() >= sizeof g_slots[0].path) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].kind != 0) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].kind = folder ? 2 : 1;
    return i;
  }
  return -1;
}

void forget_temporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].kind = 0;
}

void watch_child(long pid) { g_child = static_cast<sig_atomic_t>(pid); }

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string base = env != nullptr && *env != '\0' ? env : "/tmp";
  if (base[0] != '/') {  // an absolute path, so that programs run elsewhere find it
    std::error_code ignored;
    const std::filesystem::path here = std::filesystem::current_path(ignored);
    if (!here.empty()) base = (here / base).string();
  }
  if (base.back() != '/') base += '/';
  std::string name = base + prefix + "-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    error_ = printable(base) + ": cannot make a temporary folder: " + std::strerror(errno);
    return;
  }
  path_ = buf.data();
  slot_ = watch_temporary(path_, true);
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  forget_temporary(slot_);
}


namespace {

// The programs that leave temporaries of this form.
bool our_program(std::string_view name) {
  for (const char* p : {"zavik", "coefsnap", "pointfield", "fieldmap", "cofbuild", "modelconv", "zavik_fuzz"})
    if (name == p) return true;
  return false;
}

// Removes the temporaries ".NAME.PROGRAM-PID-XXXXXX" of the target whose
// writer's process is gone (a kill that no handler saw).
void remove_stale_temporaries(const std::string& target) {
  const std::string folder = folder_of(target);
  std::string prefix(1, '.');
  prefix.append(target, folder.size()).push_back('.');
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());  // PROGRAM-PID-XXXXXX
    const std::size_t a = rest.find('-'), b = rest.rfind('-');
    if (a == std::string::npos || b == a || rest.size() - b != 7 || !our_program(std::string_view(rest).substr(0, a)))
      continue;
    const std::string pid_text = rest.substr(a + 1, b - a - 1);
    if (pid_text.empty() || pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    struct stat st;
    if (pid == getpid() || lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) unlink((folder + name).c_str());
  }
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path, bool follow) : target_(path) {
  if (path.empty()) {
    fail("no file name", 0);
    return;
  }
  if (!follow) {
    struct stat link;
    if (lstat(target_.c_str(), &link) == 0 && !S_ISREG(link.st_mode)) {
      fail(S_ISLNK(link.st_mode) ? "is a symbolic link; refused" : "is not a regular file; refused", 0);
      return;
    }
  }
  if (!follow_links(target_)) {
    fail("cannot follow the symbolic link", errno);
    return;
  }
  mode_t mode;
  struct stat st;
  if (stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      fail(S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file; refused", 0);
      return;
    }
    // Root may write anything: a file without write permission is read-only
    // by intent.
    if ((st.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0) {
      fail("the file is read-only; refused", 0);
      return;
    }
    mode = st.st_mode & 0777;  // the replacement keeps the file's permissions
  } else if (errno == ENOENT) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  } else {
    fail("cannot examine the file", errno);
    return;
  }
  remove_stale_temporaries(target_);
  const std::string folder = folder_of(target_);
  std::string name = folder + "." + target_.substr(folder.size()) + "." + program_name() + "-" +
                     std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    fail("cannot create a temporary file beside it", errno);
    return;
  }
  temp_ = buf.data();
  fchmod(fd, mode);  // an ordinary file, not mkstemp's private one
  fd_ = fd;
  slot_ = watch_temporary(temp_, false);
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
  forget_temporary(slot_);
}

bool FileReplacement::fail(const std::string& what, int err) {
  error_ = what;
  if (err != 0) error_ += std::string(": ") + std::strerror(err);
  return false;
}

bool FileReplacement::write(const std::string& text) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the file", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileReplacement::commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  // The data on the disk before the rename, so that a crash leaves the old
  // file or the new one whole.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int err = errno;
    close(fd);
    unlink(temp_.c_str());
    return fail("cannot write the file", err);
  }
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp_.c_str());
    return fail("cannot write the file", err);
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    unlink(temp_.c_str());
    return fail("cannot replace the file", err);
  }
  committed_ = true;
  // The rename itself on the disk.
  const std::string folder = folder_of(target_);
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

void replace_file_or_stop(const std::string& path, const std::string& text) {
  std::string error;
  {
    FileReplacement out(path);
    if (!out.ok() || !out.write(text) || !out.commit()) error = out.error();
  }  // the temporary file is gone before the program ends
  if (error.empty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", program_name(), printable(path).c_str(), error.c_str());
  std::exit(kInputStatus);
}

}  // namespace textio
