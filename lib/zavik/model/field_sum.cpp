#include "zavik/model/field_sum.h"

#include "textio/reader.h"
#include "zavik/core/error.h"
#include "zavik/model/catalogue_entries.h"

namespace zavik {

using namespace catalogue_detail;

namespace {

// A sum entry with a magnetospheric model among its parts, however deep.
bool holds_magnetosphere(const CatalogueEntry& entry, const std::vector<std::string>& folders, int depth) {
  if (depth > kMaxNesting) return false;
  for (const auto& t : entry.terms) {
    CatalogueEntry part;
    if (!find_catalogue_entry(folders, t, part)) continue;
    if (is_magnetospheric_entry(part) || holds_magnetosphere(part, folders, depth + 1)) return true;
  }
  return false;
}

// A term of a sum: magnetospheric models read into sum, the other terms'
// texts into internal.
void collect(const std::string& term, const std::vector<std::string>& folders, int depth, FieldSum& sum,
             std::vector<std::string>& internal) {
  if (depth > kMaxNesting) throw Error(Error::kInput, "the model " + term + ": its sums nest too deep (a cycle of sums?)");
  if (is_file(term)) {
    if (is_magnetospheric_file(term)) sum.magnetosphere.push_back(read_magnetospheric(term));
    else internal.push_back(term);
    return;
  }
  CatalogueEntry e;
  if (find_catalogue_entry(folders, term, e)) {
    if (is_magnetospheric_entry(e)) {
      sum.magnetosphere.push_back(read_magnetospheric(e.files.front()));
      return;
    }
    if (holds_magnetosphere(e, folders, depth)) {
      for (const auto& part : e.terms) collect(part, folders, depth + 1, sum, internal);
      return;
    }
  }
  internal.push_back(term);
}

}  // namespace

bool is_magnetospheric_entry(const CatalogueEntry& entry) {
  if (entry.files.size() != 1) return false;
  return entry.kind == kMagnetosphereKind || is_magnetospheric_file(entry.files.front());
}

bool has_magnetosphere(const CatalogueEntry& entry, const std::vector<std::string>& folders) {
  return is_magnetospheric_entry(entry) || holds_magnetosphere(entry, folders, 0);
}

FieldSum resolve_field_sum(const std::string& text, const std::vector<std::string>& folders, Years years) {
  FieldSum sum;
  if (is_file(text) && !is_magnetospheric_file(text)) {
    // A path with '+' in it is a path, as resolve_model takes it.
    sum.internal = resolve_model(text, folders, years, &sum.named);
    sum.has_internal = true;
    return sum;
  }
  std::vector<std::string> internal;
  for (const auto& term : split_sum(text)) {
    if (term.empty()) throw Error(Error::kInput, textio::quoted(text) + ": a sum of models with an empty term");
    collect(term, folders, 0, sum, internal);
  }
  if (internal.empty()) {
    Model& none = sum.internal;
    none.nmin = none.nmax = none.order = 1;
    none.knots = {0.0, 1.0};
    none.coeffs.assign(static_cast<std::size_t>(none.ncoef()), 0.0);
    none.timeless = true;
    for (const auto& m : sum.magnetosphere) none.source += (none.source.empty() ? "" : " + ") + m.source;
    return sum;
  }
  std::string rest;
  for (const auto& t : internal) rest += (rest.empty() ? "" : "+") + t;
  sum.internal = resolve_model(rest, folders, years, &sum.named);
  sum.has_internal = true;
  return sum;
}

MagnetosphericModel load_magnetospheric(const std::string& text, const std::vector<std::string>& folders) {
  if (is_file(text)) return read_magnetospheric(text);
  CatalogueEntry e;
  if (find_catalogue_entry(folders, text, e)) {
    if (!is_magnetospheric_entry(e))
      throw Error(Error::kInput, "the model " + e.name + " is a model of the " + e.kind + ", not a magnetospheric one");
    return read_magnetospheric(e.files.front());
  }
  if (valid_model_name(text))
    throw Error(Error::kInput, textio::quoted(text) + " is neither a model of the catalogue nor a file");
  return read_magnetospheric(text);
}

CatalogueSummary summarize_entry(const CatalogueEntry& entry, const std::vector<std::string>& folders) {
  const bool magnetospheric = is_magnetospheric_entry(entry);
  if (!magnetospheric && !holds_magnetosphere(entry, folders, 0))
    return summarize_model(load_catalogue_entry(entry, folders));
  FieldSum sum;
  if (magnetospheric) sum.magnetosphere.push_back(read_magnetospheric(entry.files.front()));
  else sum = resolve_field_sum(entry.name, folders);
  CatalogueSummary s;
  bool spanned = false;
  if (sum.has_internal) {
    s = summarize_model(sum.internal);
    spanned = !s.timeless;
  } else {
    s.nmin = 1000;
  }
  for (const auto& m : sum.magnetosphere) {
    for (const auto* series : {&m.external, &m.internal})
      for (const auto& c : *series)
        for (int n : c.n) {
          s.nmin = std::min(s.nmin, n);
          s.nmax = std::max(s.nmax, n);
        }
    s.start_mjd = spanned ? std::max(s.start_mjd, m.start_mjd()) : m.start_mjd();
    s.end_mjd = spanned ? std::min(s.end_mjd, m.end_mjd()) : m.end_mjd();
    spanned = true;
  }
  s.timeless = false;
  return s;
}

}  // namespace zavik
