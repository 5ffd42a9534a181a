#include "serve/api.h"

#include <cmath>
#include <string>

#include "textio/writer.h"
#include "zavik/core/time_text.h"
#include "zavik/synthesis/elements.h"

namespace cli::api {

json model_json(const Served& s) {
  json j = {{"name", s.entry.name}, {"kind", s.entry.kind}, {"nmin", s.summary.nmin}, {"nmax", s.summary.nmax}};
  if (s.summary.timeless)
    j["span"] = nullptr;
  else
    // Calendar years and dates, each inside the span, so that they can be fed back.
    j["span"] = {{"start", zavik::span_date_text(s.summary.start_mjd, true)},
                 {"end", zavik::span_date_text(s.summary.end_mjd, false)},
                 {"start_year", zavik::span_year(s.summary.start_mjd, true)},
                 {"end_year", zavik::span_year(s.summary.end_mjd, false)}};
  j["expired"] = s.summary.expired(zavik::now_mjd());
  return j;
}

// The rows of a block of records: X .. I and dX .. dI.
const char* column_name(int k) {
  static const char* names[kColumns] = {"X", "Y", "Z", "H", "F", "D", "I", "dX", "dY", "dZ", "dH", "dF", "dD", "dI"};
  return names[k];
}
std::string column_unit(int k) { return zavik::element_units(zavik::kFieldElements[k % 7], k >= 7 ? 1 : 0); }

json units_json() {
  json u = json::object();
  for (int k = 0; k < kColumns; ++k) u[column_name(k)] = column_unit(k);
  return u;
}

// The values of a record as zavik point --rates --csv writes them: nT to
// 3 decimals, degrees to 5.
void append_csv_values(std::string& text, const double* v) {
  for (int k = 0; k < kColumns; ++k) {
    text += ',';
    append_fixed(text, v[k], zavik::kFieldElements[k % 7].angle ? 5 : 3);
  }
  text += '\n';
}

// The height as given, and, above mean sea level, the geoid's undulation
// at the place and the height above the ellipsoid it gives.
json height_json(const Height& h, double lat, double lon) {
  json j = {{"value", h.given}, {"unit", h.unit}, {"reference", h.msl ? "msl" : "ellipsoid"}, {"km", h.km}};
  if (h.msl && std::isfinite(lat)) {
    j["geoid_undulation_m"] = h.undulation_m(lat, lon);
    j["ellipsoid_km"] = h.ellipsoid_km(lat, lon);
  }
  return j;
}

// The columns of the CSV answers: zavik point --rates --csv's, with the
// height's reference.
Columns csv_columns(const Height& h) {
  Columns c = rate_columns();
  c.msl = h.msl;
  return c;
}

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Whether a time is outside the model's span (a static model has none).
bool outside_span(const Served& s, double mjd) {
  return !s.summary.timeless && !(mjd >= s.summary.start_mjd && mjd <= s.summary.end_mjd);
}

std::string span_text(const Served& s) {
  return zavik::span_date_text(s.summary.start_mjd, true) + " to " + zavik::span_date_text(s.summary.end_mjd, false);
}

// Refuses a time outside the span unless the caller asked to extrapolate;
// the warning of an extrapolated answer otherwise.
void check_span(const Served& s, double mjd, bool extrapolate, const char* name, json& warnings) {
  if (!outside_span(s, mjd)) return;
  if (!extrapolate)
    refuse(std::string(name) + ": " + zavik::date_text(mjd) + " is outside the span of " + s.entry.name + " (" +
           span_text(s) + "); extrapolate=true extends the model linearly from the nearer end, with a warning");
  warnings.push_back(std::string(name) + " " + zavik::date_text(mjd) + " is outside the span of " + s.entry.name +
                     " (" + span_text(s) + "): the values are extrapolated linearly from its end, not the model's");
}

// An evaluator over a served model's engines, on the request's own thread.
zavik::PointValues evaluator_for(const Served& s, bool extrapolate) {
  return zavik::PointValues(extrapolate ? s.extrapolating : s.engines, false, 0, 1);
}

// The place of record r of a block, or the reason it is refused.
void place_record(Block& b, std::size_t r, double mjd, double lat, double lon, double height_km) {
  b.mjd[r] = mjd;
  std::string why;
  if (!place(rate_columns(), b, r, lat, lon, height_km, why)) refuse(why);
}

// Evaluates a block; a record the engine refuses is the request's fault,
// named by where(record).
void evaluate_block(zavik::PointValues& ev, const Block& b, const std::function<std::string(std::size_t)>& where) {
  try {
    ev.evaluate(b);
  } catch (const zavik::PointError& e) {
    refuse(where(e.point()) + ": " + e.reason());
  }
}

Deadline::Deadline(double seconds)
    : end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))),
      seconds_(seconds) {}

void Deadline::check() const {
  if (Clock::now() > end_) refuse("the request took longer than the limit of " + textio::free_real(seconds_) + " s", 503);
}

Answer json_answer(const json& j) { return {j.dump(), "application/json"}; }

}  // namespace cli::api
