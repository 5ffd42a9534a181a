#include "replace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "reader.h"
#include "stop.h"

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

// The temporary file being written, removed when the program is stopped
// by a signal (an interrupt, a termination), so that no partial file stays.
char g_temp[4096];

extern "C" void remove_temporary_and_stop(int sig) {
  if (g_temp[0] != '\0') unlink(g_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void watch_temporary(const std::string& path) {
  if (path.size() >= sizeof g_temp) return;
  std::memcpy(g_temp, path.c_str(), path.size() + 1);
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      if (std::signal(sig, SIG_IGN) != SIG_IGN) std::signal(sig, remove_temporary_and_stop);
    return true;
  }();
  (void)installed;
}

void forget_temporary() { g_temp[0] = '\0'; }

}  // namespace

FileReplacement::FileReplacement(const std::string& path) : target_(path) {
  if (path.empty()) {
    fail("no file name", 0);
    return;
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
  std::string name = target_ + ".XXXXXX";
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
  watch_temporary(temp_);
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
  forget_temporary();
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
