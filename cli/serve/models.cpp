#include "serve/api.h"

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <string>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/time_text.h"
#include "zavik/model/field_sum.h"

namespace cli::api {

Columns rate_columns() {
  Columns c;
  c.rates = true;
  c.csv = true;
  return c;
}

ServedModels::ServedModels(const std::vector<std::string>& wanted, const std::string& default_name) {
  folders_ = model_folders();
  std::vector<std::string> names = wanted;
  // Every answer has the elements' rates, which a magnetospheric model
  // (the field of a time series, not of a spline) does not give: those
  // models are left out of "every model", and refused by name.
  if (names.empty()) {
    for (const auto& e : zavik::list_catalogue(folders_)) {
      if (!zavik::has_magnetosphere(e, folders_)) names.push_back(e.name);
      else std::fprintf(stderr, "zavik serve: %s left out (a magnetospheric model, or a sum with one)\n", e.name.c_str());
    }
  }
  for (const auto& name : names) {
    if (!zavik::valid_model_name(name)) fail("--models: " + textio::quoted(name) + " is not a model name", 2);
    zavik::CatalogueEntry e;
    if (!zavik::find_catalogue_entry(folders_, name, e))
      fail("--models: no model " + textio::quoted(name) + " in the catalogue (zavik models lists them)", 2);
    if (zavik::has_magnetosphere(e, folders_))
      fail("--models: " + e.name + ": a magnetospheric model, or a sum with one, which the server does not serve "
           "(its answers give rates; zavik point, series, grid and residuals take it)",
           2);
    auto s = std::make_unique<Served>();
    s->entry = e;
    try {
      s->model = zavik::load_catalogue_entry(e, folders_);
    } catch (const zavik::Error& err) {
      fail("--models: " + e.name + ": " + err.what(), err.status());
    }
    s->summary = zavik::summarize_model(s->model);
    {
      // FNV-1a over the model's numbers: answers cached under its tag
      // change when the model installed under the name does.
      std::uint64_t h = 1469598103934665603ull;
      auto mix = [&h](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
          h ^= static_cast<const unsigned char*>(p)[i];
          h *= 1099511628211ull;
        }
      };
      mix(s->model.knots.data(), s->model.knots.size() * sizeof(double));
      mix(s->model.coeffs.data(), s->model.coeffs.size() * sizeof(double));
      const int shape[3] = {s->model.nmin, s->model.nmax, s->model.order};
      mix(shape, sizeof shape);
      s->fingerprint = std::to_string(h);
    }
    const Columns c = rate_columns();
    s->engines = column_engines(s->model, c, -1);
    s->extrapolating = column_engines(s->model, c, -1, zavik::Extrapolation::kLinear);
    order_.push_back(e.name);
    by_name_[e.name] = std::move(s);
  }
  if (order_.empty()) fail("serve: the catalogue holds no model", 2);
  default_ = by_name_.count(default_name) ? default_name : order_.front();
}

const Served& ServedModels::get(const std::string& name) const {
  if (name.empty()) return *by_name_.at(default_);
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto it = zavik::valid_model_name(lower) ? by_name_.find(lower) : by_name_.end();
  if (it == by_name_.end()) refuse("model: " + shown(name) + " is not a model this server serves (see /api/v1/models)");
  return *it->second;
}

Answer model_list(const ServedModels& models) {
  json list = json::array();
  for (const auto& name : models.names()) {
    const Served& s = models.get(name);
    json j = model_json(s);
    j["description"] = s.entry.description;
    j["source"] = s.entry.source;
    j["licence"] = s.entry.licence;
    j["default"] = name == models.default_name();
    list.push_back(j);
  }
  return json_answer({{"models", list}, {"default", models.default_name()}});
}


}  // namespace cli::api
