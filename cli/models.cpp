#include "models.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/model/catalogue.h"
#include "zavik/model/field_sum.h"

namespace cli {

namespace {

// A span's ends as decimal years in the model's convention, as zavik info
// shows them.
// An end of a span as a calendar decimal year that reads back inside it.
std::string year_text(double mjd, bool start) { return textio::free_real(zavik::span_year(mjd, start)); }

struct Described {
  zavik::CatalogueEntry entry;
  zavik::CatalogueSummary summary;
  std::string problem;   // the model did not read: why
  std::string in_force;  // an in_force entry's model of today
};

Described describe(const zavik::CatalogueEntry& e, const std::vector<std::string>& folders) {
  Described d{e, {}, "", ""};
  try {
    d.summary = zavik::summarize_entry(e, folders);
    if (!e.in_force.empty()) d.in_force = zavik::model_in_force(e, folders, zavik::now_mjd());
  } catch (const zavik::Error& err) {
    d.problem = err.what();
  }
  return d;
}

nlohmann::json to_json(const Described& d) {
  nlohmann::json j;
  j["name"] = d.entry.name;
  j["kind"] = d.entry.kind;
  j["description"] = d.entry.description;
  if (!d.entry.files.empty()) j["files"] = d.entry.files;
  if (!d.entry.terms.empty()) j["parts"] = d.entry.terms;
  if (!d.entry.in_force.empty()) j["in_force_of"] = d.entry.in_force;
  j["default"] = d.entry.name == kDefaultModel;
  j["source"] = d.entry.source;
  j["licence"] = d.entry.licence;
  j["entry"] = d.entry.entry_path;
  j["years"] = d.entry.years == zavik::Years::kCalendar  ? "calendar"
               : d.entry.years == zavik::Years::k365_25 ? "365.25"
                                                         : "file";
  if (!d.problem.empty()) {
    j["problem"] = d.problem;
    return j;
  }
  j["nmin"] = d.summary.nmin;
  j["nmax"] = d.summary.nmax;
  if (d.summary.timeless) {
    j["span"] = nullptr;
  } else {
    j["span"] = {{"start", zavik::span_date_text(d.summary.start_mjd, true)},
                 {"end", zavik::span_date_text(d.summary.end_mjd, false)},
                 {"start_year", zavik::span_year(d.summary.start_mjd, true)},
                 {"end_year", zavik::span_year(d.summary.end_mjd, false)},
                 {"start_mjd2000", d.summary.start_mjd},
                 {"end_mjd2000", d.summary.end_mjd}};
  }
  j["expired"] = d.summary.expired(zavik::now_mjd());
  if (!d.in_force.empty()) j["in_force"] = d.in_force;
  return j;
}

std::string span_text(const Described& d) {
  if (!d.problem.empty()) return "-";
  if (d.summary.timeless) return "static";
  return year_text(d.summary.start_mjd, true) + "-" + year_text(d.summary.end_mjd, false);
}

// "default", "expired 2020" (a span that ended before today), "in force:
// wmm2025" (a name for the model in force today); empty otherwise.
std::string status_text(const Described& d) {
  std::vector<std::string> parts;
  if (d.entry.name == kDefaultModel) parts.push_back("default");
  if (!d.in_force.empty()) parts.push_back("in force: " + d.in_force);
  if (d.problem.empty() && d.summary.expired(zavik::now_mjd())) {
    int y = 0, m = 0, day = 0;
    double sec = 0;
    zavik::calendar_date(d.summary.end_mjd, y, m, day, sec);
    parts.push_back("expired " + std::to_string(y));
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
}

}  // namespace

int run_models(const ModelsCommand& o) {
  const std::vector<std::string> folders = model_folders();
  if (o.action == "list") {
    std::vector<std::string> problems;
    const auto entries = zavik::list_catalogue(folders, &problems);
    std::vector<Described> all;
    for (const auto& e : entries) all.push_back(describe(e, folders));
    if (o.json) {
      nlohmann::json j = nlohmann::json::array();
      for (const auto& d : all) j.push_back(to_json(d));
      print(j.dump(2) + "\n");
    } else {
      // Columns padded to their widest entry: kinds have blanks in them.
      constexpr std::size_t kCols = 6;
      std::vector<std::array<std::string, kCols>> rows = {{"name", "kind", "degrees", "span", "status", "from"}};
      for (const auto& d : all) {
        const std::string degrees =
            d.problem.empty() ? std::to_string(d.summary.nmin) + "-" + std::to_string(d.summary.nmax) : "-";
        const std::string from = d.entry.folder == zavik::user_model_folder() ? "your models" : d.entry.folder;
        rows.push_back({d.entry.name, d.entry.kind, degrees, span_text(d), status_text(d), from});
      }
      std::array<std::size_t, kCols> width{};
      for (const auto& r : rows)
        for (std::size_t c = 0; c < kCols; ++c) width[c] = std::max(width[c], r[c].size());
      std::string text;
      for (const auto& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < kCols; ++c)
          line += c + 1 < kCols ? r[c] + std::string(width[c] - r[c].size() + 2, ' ') : r[c];
        text += line + "\n";
      }
      print(text);
    }
    for (const auto& p : problems) std::fprintf(stderr, "zavik: %s (left out)\n", p.c_str());
    for (const auto& d : all)
      if (!d.problem.empty()) std::fprintf(stderr, "zavik: %s: %s\n", d.entry.name.c_str(), d.problem.c_str());
    return textio::finish_program();
  }
  if (o.action == "show") {
    zavik::CatalogueEntry e;
    if (!zavik::find_catalogue_entry(folders, o.name, e))
      fail(textio::quoted(o.name) + " is not a model of the catalogue (zavik models lists them)", textio::kInputStatus);
    const Described d = describe(e, folders);
    if (o.json) {
      print(to_json(d).dump(2) + "\n");
    } else {
      std::string text = "name: " + e.name + "\nkind: " + e.kind + "\n";
      if (!e.description.empty()) text += "description: " + e.description + "\n";
      if (d.problem.empty()) {
        text += "degrees: " + std::to_string(d.summary.nmin) + " to " + std::to_string(d.summary.nmax) + "\n";
        text += "span: " + (d.summary.timeless ? std::string("none (constant in time)")
                                               : zavik::span_date_text(d.summary.start_mjd, true) + " to " +
                                                     zavik::span_date_text(d.summary.end_mjd, false) +
                                                     " (calendar years " + year_text(d.summary.start_mjd, true) +
                                                     " to " + year_text(d.summary.end_mjd, false) + ")") +
                "\n";
        const std::string status = status_text(d);
        if (!status.empty()) text += "status: " + status + "\n";
      } else {
        text += "problem: " + d.problem + "\n";
      }
      for (const auto& f : e.files) text += "file: " + textio::printable(f) + "\n";
      if (!e.terms.empty()) {
        text += "parts:";
        for (const auto& p : e.terms) text += " " + p;
        text += "\n";
      }
      text += "source: " + e.source + "\nlicence: " + e.licence + "\nentry: " + textio::printable(e.entry_path) + "\n";
      print(text);
    }
    return textio::finish_program();
  }
  if (o.action == "install") {
    zavik::InstallRequest r;
    r.files = o.files;
    r.name = o.name;
    r.kind = o.kind;
    r.force = o.force;
    zavik::CatalogueEntry e;
    try {
      e = zavik::install_model(r);
    } catch (const zavik::Error& err) {
      std::string m = err.what();
      const std::string purpose = "replace it on purpose";
      const std::size_t at = m.find(purpose);
      if (at != std::string::npos) m.replace(at, purpose.size(), "replace it with --force");
      fail(m, textio::kInputStatus);
    }
    std::fprintf(stderr, "zavik: installed %s as %s (%s)\n", textio::printable(o.files[0]).c_str(), e.name.c_str(),
                 textio::printable(e.entry_path).c_str());
    return textio::finish_program();
  }
  // remove
  zavik::remove_model(o.name, folders);
  std::fprintf(stderr, "zavik: removed %s\n", o.name.c_str());
  return textio::finish_program();
}

}  // namespace cli
