#include "zavik/model/catalogue.h"
#include "zavik/model/catalogue_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "textio/reader.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/model/composite.h"
#include "zavik/model/model_file.h"

namespace zavik {

namespace catalogue_detail {

constexpr std::size_t kMostEntryBytes = 1 << 16;

[[noreturn]] void refuse(const std::string& what) { throw Error(Error::kInput, what); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return "";
  const std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> split_sum(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t plus = text.find('+', pos);
    out.push_back(trim(std::string_view(text).substr(pos, plus == std::string::npos ? std::string::npos : plus - pos)));
    if (plus == std::string::npos) break;
    pos = plus + 1;
  }
  return out;
}

// An entry file's fields; Error naming the file and line.
CatalogueEntry read_entry(const std::string& path, const std::string& folder) {
  // An entry is a few lines: a FIFO, a device or anything large is none.
  std::string text, why;
  if (!textio::try_read_regular_file(path, text, why, kMostEntryBytes)) refuse(textio::printable(path) + ": " + why);
  CatalogueEntry e;
  e.entry_path = path;
  e.folder = folder;
  std::size_t pos = 0;
  long number = 0;
  std::string years = "file";
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      refuse(textio::printable(path) + ", line " + std::to_string(number) + ": not a line \"key = value\"");
    const std::string key = lower(trim(std::string_view(line).substr(0, eq)));
    const std::string value = trim(std::string_view(line).substr(eq + 1));
    auto in_folder = [&](const std::string& name) {
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        refuse(textio::printable(path) + ", line " + std::to_string(number) + ": the file " +
               textio::quoted(name) + " is not a file name beside the entry");
      return join(folder, name);
    };
    if (key == "name") e.name = lower(value);
    else if (key == "kind") e.kind = value;
    else if (key == "file") e.files.insert(e.files.begin(), in_folder(value));
    else if (key == "sv_file") e.files.push_back(in_folder(value));
    else if (key == "parts") e.terms = split_sum(value);
    else if (key == "in_force") {
      std::string list = value;
      for (char& ch : list)
        if (ch == ',') ch = ' ';
      std::size_t p = 0;
      while ((p = list.find_first_not_of(' ', p)) != std::string::npos) {
        const std::size_t q = std::min(list.find(' ', p), list.size());
        e.in_force.push_back(lower(list.substr(p, q - p)));
        p = q;
      }
    }
    else if (key == "years") years = lower(value);
    else if (key == "source") e.source = value;
    else if (key == "licence" || key == "license") e.licence = value;
    else if (key == "description") e.description = value;
    // Other keys are for other readers.
  }
  if (!valid_model_name(e.name)) refuse(textio::printable(path) + ": no valid name (name = ...)");
  if ((e.files.empty() ? 0 : 1) + (e.terms.empty() ? 0 : 1) + (e.in_force.empty() ? 0 : 1) != 1)
    refuse(textio::printable(path) + ": an entry names its file (file = ...), the models it sums (parts = ...) or "
           "the models in force one after another (in_force = ...)");
  for (const auto& t : e.terms)
    if (!valid_model_name(t)) refuse(textio::printable(path) + ": the summed model " + textio::quoted(t) + " is not a name");
  for (const auto& t : e.in_force)
    if (!valid_model_name(t) || t == e.name)
      refuse(textio::printable(path) + ": the model in force " + textio::quoted(t) + " is not a name of another entry");
  if (years == "calendar") e.years = Years::kCalendar;
  else if (years == "365.25") e.years = Years::k365_25;
  else if (years == "file") e.years = Years::kFromFile;
  else refuse(textio::printable(path) + ": years = " + textio::quoted(years) + " is not calendar, 365.25 or file");
  return e;
}

// The entries of one folder by name (unreadable ones into problems).
std::vector<CatalogueEntry> folder_entries(const std::string& folder, std::vector<std::string>* problems) {
  std::vector<CatalogueEntry> out;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (const dirent* de = readdir(d)) {
    const std::string n = de->d_name;
    if (n.size() > std::strlen(kEntrySuffix) && n.compare(n.size() - std::strlen(kEntrySuffix), std::string::npos,
                                                          kEntrySuffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    try {
      out.push_back(read_entry(join(folder, n), folder));
    } catch (const Error& e) {
      if (problems != nullptr) problems->push_back(e.what());
    }
  }
  return out;
}

}  // namespace catalogue_detail

using namespace catalogue_detail;

namespace {

// The entries of an in_force entry's models, oldest first.
std::vector<CatalogueEntry> in_force_entries(const CatalogueEntry& entry, const std::vector<std::string>& folders) {
  std::vector<CatalogueEntry> out;
  for (const auto& t : entry.in_force) {
    CatalogueEntry e;
    if (!find_catalogue_entry(folders, t, e))
      refuse("the model " + entry.name + ": the model " + t + " it names as in force is not in the catalogue");
    if (!e.in_force.empty()) refuse("the model " + entry.name + ": " + t + " is itself a list of models in force");
    out.push_back(std::move(e));
  }
  return out;
}

Model load_entry(const CatalogueEntry& entry, const std::vector<std::string>& folders, Years years, int depth);

// The model of an in_force entry on a day, and its name.
Model in_force_model(const CatalogueEntry& entry, const std::vector<std::string>& folders, Years years, int depth,
                     double mjd, std::string* name) {
  const std::vector<CatalogueEntry> list = in_force_entries(entry, folders);
  Model chosen;
  std::string chosen_name;
  for (std::size_t k = 0; k < list.size(); ++k) {
    Model m = load_entry(list[k], folders, years, depth + 1);
    // The last whose span has begun by the day; the first before them all.
    if (k == 0 || m.timeless || m.start_mjd() <= mjd) {
      chosen = std::move(m);
      chosen_name = list[k].name;
    }
  }
  if (name != nullptr) *name = chosen_name;
  return chosen;
}

Model load_entry(const CatalogueEntry& entry, const std::vector<std::string>& folders, Years years, int depth) {
  if (depth > kMaxNesting) refuse("the model " + entry.name + ": its sums nest too deep (a cycle of sums?)");
  if (!entry.in_force.empty()) return in_force_model(entry, folders, years, depth, now_mjd(), nullptr);
  const Years y = years == Years::kFromFile ? entry.years : years;
  if (!entry.files.empty()) {
    Model m = entry.files.size() >= 2 ? load_model_pair(entry.files[0], entry.files[1]) : load_model(entry.files[0], y);
    return m;
  }
  std::vector<Model> terms;
  for (const auto& t : entry.terms) {
    CatalogueEntry term;
    if (!find_catalogue_entry(folders, t, term))
      refuse("the model " + entry.name + ": the model " + t + " it sums is not in the catalogue");
    terms.push_back(load_entry(term, folders, years, depth + 1));
  }
  return sum_models(terms);
}

}  // namespace

bool valid_model_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto ok = [](char c, bool first) {
    const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || (!first && (l == '.' || l == '-' || l == '_'));
  };
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!ok(name[i], i == 0)) return false;
  return name.find("..") == std::string_view::npos;
}

std::string user_model_folder() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') return join(x, "zavik/models");
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return join(h, ".local/share/zavik/models");
  return "";
}

std::vector<std::string> catalogue_folders(const std::vector<std::string>& installed) {
  std::vector<std::string> out;
  const std::string user = user_model_folder();
  if (!user.empty()) out.push_back(user);
  if (const char* p = std::getenv("ZAVIK_MODEL_PATH"); p != nullptr) {
    std::string s = p;
    std::size_t pos = 0;
    while (pos <= s.size()) {
      std::size_t colon = s.find(':', pos);
      if (colon == std::string::npos) colon = s.size();
      const std::string f = s.substr(pos, colon - pos);
      if (!f.empty()) out.push_back(f);
      pos = colon + 1;
    }
  }
  for (const auto& f : installed)
    if (!f.empty()) out.push_back(f);
  return out;
}

std::vector<CatalogueEntry> list_catalogue(const std::vector<std::string>& folders, std::vector<std::string>* problems) {
  std::map<std::string, CatalogueEntry> seen;
  for (const auto& folder : folders)
    for (auto& e : folder_entries(folder, problems))
      if (!seen.count(e.name)) seen.emplace(e.name, std::move(e));
  std::vector<CatalogueEntry> out;
  for (auto& [name, e] : seen) out.push_back(std::move(e));
  return out;
}

bool find_catalogue_entry(const std::vector<std::string>& folders, std::string_view name, CatalogueEntry& entry) {
  if (!valid_model_name(name)) return false;
  const std::string want = lower(name);
  for (const auto& folder : folders) {
    // The entry's file is named after it; an entry of another file name
    // that gives the name counts too.
    const std::string direct = join(folder, want + kEntrySuffix);
    if (is_file(direct)) {
      try {
        CatalogueEntry e = read_entry(direct, folder);
        if (e.name == want) {
          entry = std::move(e);
          return true;
        }
      } catch (const Error&) {
      }
    }
    for (auto& e : folder_entries(folder, nullptr))
      if (e.name == want) {
        entry = std::move(e);
        return true;
      }
  }
  return false;
}

std::string model_in_force(const CatalogueEntry& entry, const std::vector<std::string>& folders, double mjd) {
  if (entry.in_force.empty()) return entry.name;
  std::string name;
  in_force_model(entry, folders, Years::kFromFile, 0, mjd, &name);
  return name;
}

Model load_catalogue_entry(const CatalogueEntry& entry, const std::vector<std::string>& folders, Years years) {
  return load_entry(entry, folders, years, 0);
}

Model resolve_model(const std::string& text, const std::vector<std::string>& folders, Years years, std::string* named) {
  if (named != nullptr) named->clear();
  if (text.empty()) refuse("no model: an empty name");
  if (is_file(text)) return load_model(text, years);
  if (text.find('+') != std::string::npos) {
    std::vector<Model> terms;
    for (const auto& term : split_sum(text)) {
      if (term.empty()) refuse(textio::quoted(text) + ": a sum of models with an empty term");
      if (term.find('+') != std::string::npos) refuse(textio::quoted(term) + ": not a model");
      terms.push_back(resolve_model(term, folders, years));
    }
    if (named != nullptr) *named = text;
    return sum_models(terms);
  }
  CatalogueEntry entry;
  if (find_catalogue_entry(folders, text, entry)) {
    if (named != nullptr) *named = entry.name;
    return load_catalogue_entry(entry, folders, years);
  }
  if (valid_model_name(text)) refuse(textio::quoted(text) + " is neither a model of the catalogue nor a file");
  return load_model(text, years);
}

CatalogueSummary summarize_model(const Model& m) {
  CatalogueSummary s;
  s.nmin = m.nmin;
  s.nmax = m.nmax;
  s.timeless = m.timeless;
  s.calendar_years = m.calendar_years;
  if (!m.timeless) {
    s.start_mjd = m.start_mjd();
    s.end_mjd = m.end_mjd();
  }
  return s;
}

}  // namespace zavik
