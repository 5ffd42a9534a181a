// Installing a model into the user's folder of the catalogue, and removing
// one from it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "textio/reader.h"
#include "textio/replace.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/model/catalogue.h"
#include "zavik/model/catalogue_entries.h"
#include "zavik/model/field_sum.h"
#include "zavik/model/model_file.h"

namespace zavik {

using namespace catalogue_detail;

namespace {

std::string extension_of(const std::string& path) {
  const std::string base = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
}

std::string stem_of(const std::string& path) {
  const std::string base = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

void make_folders(const std::string& path) {
  std::string at;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    at = path.substr(0, pos);
    if (at.empty() || is_folder(at)) continue;
    if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      refuse(textio::printable(at) + ": cannot make the folder: " + std::strerror(errno));
  }
}

// The files of the catalogue's folder: written whole, never through a
// symbolic link (which could point outside the folder).
void write_whole(const std::string& path, const std::string& text) {
  textio::FileReplacement out(path, false);
  if (!out.ok() || !out.write(text) || !out.commit()) refuse(textio::printable(path) + ": " + out.error());
}

// An exclusive lock on a file of the folder (flock), held while it lives.
class InstallLock {
 public:
  explicit InstallLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) close(fd_);
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The kind a model's files are installed as, once they are read and what
// they hold is sane: magnetosphere for a magnetospheric model's CDF file,
// else lithosphere for models from degree 14 up, else main field.
std::string installable_kind(const std::vector<std::string>& files) {
  const bool magnetospheric = files.size() == 1 && is_magnetospheric_file(files[0]);
  CatalogueSummary s;
  if (magnetospheric) {
    CatalogueEntry e;
    e.files = files;
    e.kind = kMagnetosphereKind;
    s = summarize_entry(e, {});
  } else {
    s = summarize_model(files.size() == 2 ? load_model_pair(files[0], files[1]) : load_model(files[0]));
  }
  if (!(s.nmin >= 1 && s.nmax <= 2800))
    refuse(textio::printable(files[0]) + ": degrees " + std::to_string(s.nmin) + " to " + std::to_string(s.nmax) +
           " are not within 1 to 2800");
  const double a = year_from_mjd(s.start_mjd), b = year_from_mjd(s.end_mjd);
  if (!s.timeless && !(a >= 1000.0 && b <= 3000.0 && a < b))
    refuse(textio::printable(files[0]) + ": its span is not within the years 1000 to 3000");
  return magnetospheric ? kMagnetosphereKind : s.nmin >= 14 ? "lithosphere" : "main field";
}

}  // namespace

CatalogueEntry install_model(const InstallRequest& r) {
  if (r.files.empty() || r.files.size() > 2)
    refuse("a model to install is one file, or a main-field and a secular-variation file");
  const std::string name = lower(r.name.empty() ? stem_of(r.files[0]) : r.name);
  if (!valid_model_name(name))
    refuse(textio::quoted(name) + " is not a model name: 1 to 64 letters, digits, '.', '-' or '_', from a letter or "
           "digit, with no '..'");
  const std::string kind = installable_kind(r.files);
  const std::string folder = user_model_folder();
  if (folder.empty()) refuse("no folder for your models: neither XDG_DATA_HOME nor HOME is an absolute path");
  const std::string entry_path = join(folder, name + kEntrySuffix);
  make_folders(folder);
  // One install at a time in the folder: another waits here, then finds
  // the name taken.
  const InstallLock lock(join(folder, ".install.lock"));
  if (!lock.ok()) refuse(textio::printable(folder) + ": cannot lock the model folder: " + std::strerror(errno));
  // The files the entry will have, none of them another entry's (its
  // entry or its files) nor the entry itself.
  std::vector<std::string> files;
  for (std::size_t i = 0; i < r.files.size(); ++i) files.push_back(join(folder, name + (i == 0 ? "" : "-sv") + extension_of(r.files[i])));
  for (const auto& f : files)
    if (f == entry_path)
      refuse(textio::printable(r.files[0]) + ": installed as " + name + " its file would be its own entry (" +
             textio::printable(f) + "): give the file another extension or the model another name");
  for (const auto& other : folder_entries(folder, nullptr)) {
    if (other.name == name && other.entry_path == entry_path) continue;
    std::vector<std::string> taken = other.files;
    taken.push_back(other.entry_path);
    for (const auto& f : files)
      if (std::find(taken.begin(), taken.end(), f) != taken.end())
        refuse("the name " + name + " would write " + textio::printable(f) + ", a file of the installed model " +
               other.name + ": give another name");
    if (std::find(other.files.begin(), other.files.end(), entry_path) != other.files.end())
      refuse("the name " + name + " would write " + textio::printable(entry_path) + ", a file of the installed model " +
             other.name + ": give another name");
  }
  if (is_file(entry_path) && !r.force)
    refuse("a model " + name + " is installed already (" + textio::printable(entry_path) +
           "): give another name, or replace it on purpose");
  // The files of the entry replaced, removed once the new one is in place.
  std::vector<std::string> replaced;
  if (is_file(entry_path)) {
    try {
      replaced = read_entry(entry_path, folder).files;
    } catch (const Error&) {
    }
  }
  CatalogueEntry e;
  e.name = name;
  e.folder = folder;
  e.entry_path = entry_path;
  e.kind = !r.kind.empty() && kind != kMagnetosphereKind ? r.kind : kind;
  std::string text = "# installed by zavik models install\nname = " + name + "\nkind = " + e.kind + "\n";
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    std::string content, why;
    if (!textio::try_read_regular_file(r.files[i], content, why)) refuse(textio::printable(r.files[i]) + ": " + why);
    const std::string file = files[i].substr(files[i].find_last_of('/') + 1);
    write_whole(files[i], content);
    e.files.push_back(files[i]);
    text += std::string(i == 0 ? "file" : "sv_file") + " = " + file + "\n";
  }
  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  e.source = "installed from " + textio::printable(r.files[0]) + " on " + date;
  e.licence = "as its provider states";
  text += "years = file\nsource = " + e.source + "\nlicence = " + e.licence + "\n";
  write_whole(entry_path, text);
  for (const auto& f : replaced)
    if (std::find(e.files.begin(), e.files.end(), f) == e.files.end()) std::remove(f.c_str());
  return e;
}

void remove_model(std::string_view name, const std::vector<std::string>& folders) {
  const std::string folder = user_model_folder();
  CatalogueEntry e;
  const bool found = find_catalogue_entry(folders, name, e);
  if (!valid_model_name(name) || !found) refuse(textio::quoted(std::string(name)) + " is not a model of the catalogue");
  if (e.folder != folder)
    refuse("the model " + e.name + " is not in your model folder: it comes from " + textio::printable(e.folder));
  // The entry first: the model leaves the catalogue whole.
  if (std::remove(e.entry_path.c_str()) != 0)
    refuse(textio::printable(e.entry_path) + ": cannot remove it: " + std::strerror(errno));
  for (const auto& f : e.files) std::remove(f.c_str());
}

}  // namespace zavik
