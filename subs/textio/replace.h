// Output files that appear whole or not at all.
#pragma once

#include <string>

namespace textio {

// Writes a file by way of a temporary file beside it, renamed over it when
// the writing is complete, so that a failed or interrupted run leaves no
// half-written file and keeps the old one. A symbolic link is followed: the
// file it names is replaced and the link is kept. Only a missing file or a
// regular file that may be written is accepted; a FIFO, a device, a folder
// or any other kind of file, and a read-only file, are refused.
//
// The temporary file is hidden beside the target and names its writer:
// ".NAME.PROGRAM-PID-XXXXXX". One left by a writer that was killed (its
// process gone) is removed when the next write of the same target starts.
// The data reach the disk before the rename (fsync of the file), and the
// rename before commit() returns (fsync of the folder).
//
// With follow_links false (files of a folder the program owns, such as
// the model catalogue's), a symbolic link is refused rather than followed.
class FileReplacement {
 public:
  explicit FileReplacement(const std::string& path, bool follow_links = true);
  ~FileReplacement();  // removes the temporary file unless committed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // False when the target is refused or the temporary file could not be
  // made; error() then says why.
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // The temporary file: an open descriptor, and its path for writers that
  // open files by name (it exists, empty, until they overwrite it).
  int fd() const { return fd_; }
  const std::string& temp_path() const { return temp_; }

  // Writes all of text to the temporary file; false (and error()) on failure.
  bool write(const std::string& text);
  // Closes the temporary file and renames it over the target; false (and
  // error()) on failure, with the temporary file removed and the target
  // untouched.
  bool commit();

 private:
  bool fail(const std::string& what, int err);
  std::string target_, temp_, error_;
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

// A folder of the program's own under $TMPDIR (default /tmp), named
// PREFIX-XXXXXX, removed with all it holds when the owner goes and when the
// program is stopped by a signal.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }  // why it could not be made
  const std::string& path() const { return path_; }    // absolute

 private:
  std::string path_, error_;
  int slot_ = -1;
};

// Registers a temporary file (folder false) or folder (true) to be removed
// when the program is stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE; the
// slot to forget it by, or -1 when no slot is free.
int watch_temporary(const std::string& path, bool folder);
void forget_temporary(int slot);
// A child program the command waits for (0: none any more): a signal that
// removes the temporaries ends it first (SIGTERM, then SIGKILL after two
// seconds), so that none outlives an interrupted command.
void watch_child(long pid);

// The whole text as the file at path, through a FileReplacement. On failure
// the program ends with "PROGRAM: PATH: REASON" on standard error and exit
// status kInputStatus, the target untouched.
void replace_file_or_stop(const std::string& path, const std::string& text);

}  // namespace textio
