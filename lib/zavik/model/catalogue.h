// Models by name: a catalogue of entry files in folders searched in order,
// the user's own first.
//
// An entry is a file NAME.model of "key = value" lines ('#' starts a
// comment):
//   name     = igrf14                     the name, as users give it
//   kind     = main field                 main field, core, lithosphere or magnetosphere
//   file     = IGRF14.shc                 the model file, beside the entry
//   sv_file  = EMM2017SV.COF              a WMM-layout secular-variation file of a pair
//   parts    = chaos-8.1-core + chaos-8.1-static   or: a sum of other entries
//                                         (a magnetospheric one among them: see field_sum.h)
//   in_force = wmm2015, wmm2025           or: models in force one after another,
//                                         oldest first: the one whose span holds
//                                         today (after the last: the last)
//   years    = calendar                   calendar, 365.25, or file (as the file states)
//   source   = ...                        who made it, where it is published
//   licence  = ...
//   description = ...
// A name is 1 to 64 characters of lower-case letters, digits, '.', '-'
// and '_', beginning with a letter or digit: never a path (no '/', no
// ".."), and never a sum ('+' joins names). Names match case-insensitively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zavik/model/shc_file.h"
#include "zavik/model/spline_model.h"

namespace zavik {

struct CatalogueEntry {
  std::string name, kind, description, source, licence;
  std::vector<std::string> files;  // the model file (and a secular-variation file), absolute paths
  std::vector<std::string> terms;  // for a sum (key "parts"): the names of the models it sums
  std::vector<std::string> in_force;  // key "in_force": the names of models in force one after another
  Years years = Years::kFromFile;
  std::string entry_path;  // the NAME.model file
  std::string folder;      // the folder it was found in
};

// True for a valid name (see above).
bool valid_model_name(std::string_view name);

// The folders searched, in order: the user's ($XDG_DATA_HOME/zavik/models,
// else ~/.local/share/zavik/models), those of ZAVIK_MODEL_PATH (separated
// by ':'), then the installed ones given.
std::vector<std::string> catalogue_folders(const std::vector<std::string>& installed);

// The user's model folder (the first of catalogue_folders), not created.
std::string user_model_folder();

// Every entry of the folders, the first of each name (case-insensitive),
// sorted by name. Entries that cannot be read are skipped, with why in
// problems (when given).
std::vector<CatalogueEntry> list_catalogue(const std::vector<std::string>& folders,
                                           std::vector<std::string>* problems = nullptr);

// The entry of a name in the folders; false when there is none.
bool find_catalogue_entry(const std::vector<std::string>& folders, std::string_view name, CatalogueEntry& entry);

// The name of the model an in_force entry stands for on a day (MJD2000):
// the last of its models whose span holds the day; before them all the
// first, after them all the last. The entry's own name for other entries.
std::string model_in_force(const CatalogueEntry& entry, const std::vector<std::string>& folders, double mjd);

// The model of an entry (the models a sum adds found by name in the same
// folders; an in_force entry's model of today).
// years: kFromFile for the entry's own convention, else that one.
Model load_catalogue_entry(const CatalogueEntry& entry, const std::vector<std::string>& folders,
                           Years years = Years::kFromFile);

// A model as users name it: the path of an existing file; a sum "A+B" of
// names or paths; a name of the catalogue; else a path (whose reading then
// says what is wrong). named, when given, is the entry's name for a name
// (a sum's: the names or paths as given), else empty.
Model resolve_model(const std::string& text, const std::vector<std::string>& folders, Years years = Years::kFromFile,
                    std::string* named = nullptr);

// What a user installs: one model file (a magnetospheric model's CDF file
// among them, installed of kind magnetosphere), or a WMM-layout pair (main
// field and secular variation), under a name (empty: the first file's name
// without its extension, lower-cased). The files must read as a model whose
// degrees (1 to 2800) and span (years 1000 to 3000) are sane. They are
// copied into the user's folder (made when missing) as NAME.EXT, each
// written whole under a temporary name first, and the entry NAME.model is
// written last, so that a model appears in the catalogue complete or not
// at all. An entry of the name already in the user's folder is refused
// unless force. Returns the new entry. Throws Error (kInput) with the
// reason.
struct InstallRequest {
  std::vector<std::string> files;
  std::string name;
  std::string kind;  // empty: lithosphere for models from degree 14 up, else main field (a magnetospheric file: magnetosphere always)
  bool force = false;
};
CatalogueEntry install_model(const InstallRequest& request);

// Removes an entry and its files from the user's folder; Error (kInput)
// for a name that is not there (an installed entry is named as such).
void remove_model(std::string_view name, const std::vector<std::string>& folders);

// Degrees, span and kind of an entry's model, for listings.
struct CatalogueSummary {
  int nmin = 0, nmax = 0;
  bool timeless = false;
  double start_mjd = 0, end_mjd = 0;
  bool calendar_years = false;
  // The span has ended: its end is before now (a model not to be used for
  // today's field, as WMM2015 after 2020).
  bool expired(double now_mjd) const { return !timeless && end_mjd < now_mjd; }
};
CatalogueSummary summarize_model(const Model& model);

}  // namespace zavik
