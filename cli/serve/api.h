// What the endpoints of zavik serve share: a request's refusal and the
// status of a library error, the models served, the parameters read and
// checked, and the pieces of the answers (JSON and CSV). Each endpoint is
// a handler of its own over these (field.cpp, series.cpp, points.cpp,
// grid.cpp, coords.cpp, models.cpp); server.cpp routes to them.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serve/request.h"
#include <nlohmann/json.hpp>

#include "point_output.h"
#include "records.h"
#include "zavik/core/error.h"
#include "zavik/core/heights.h"
#include "zavik/model/catalogue.h"

namespace cli::api {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A request that cannot be answered: its status and the message the
// caller reads, naming the parameter at fault. Never a stack, never a path.
struct ApiError {
  int status;
  std::string message;
};

[[noreturn]] void refuse(const std::string& message, int status = 400);

// The HTTP status of a library error, by its kind: the request's fault
// (400), what this server lacks (503), or the server's own fault (500).
int http_status(const zavik::Error& e);

// A parameter's text as a message shows it: quoted, printable, cut short.
std::string shown(const std::string& text);

// ---------------------------------------------------------------------------
// The models served: loaded once at the start, each with the engines of a
// point's elements and their rates (inside the span, and extrapolated
// linearly beyond it when a caller asks).

struct Served {
  zavik::CatalogueEntry entry;
  zavik::Model model;
  zavik::CatalogueSummary summary;
  ColumnEngines engines, extrapolating;
  std::string fingerprint;  // of its knots and coefficients, for the tags of cached answers
};

// The columns of every answer: zavik point --rates --csv's.
Columns rate_columns();

class ServedModels {
 public:
  // The models named (empty: every model of the catalogue); a name that is
  // not in the catalogue ends the command.
  ServedModels(const std::vector<std::string>& wanted, const std::string& default_name);
  // The model a request names (empty: the default one). Names only: a
  // path, a sum or anything else not served is refused.
  const Served& get(const std::string& name) const;
  const std::vector<std::string>& names() const { return order_; }
  const std::string& default_name() const { return default_; }

 private:
  std::vector<std::string> folders_, order_;
  std::map<std::string, std::unique_ptr<Served>> by_name_;
  std::string default_;
};

// ---------------------------------------------------------------------------
// Parameters.

struct Limits {
  std::size_t max_body, max_points, max_times, max_grid, max_grid_json;
  double time_limit;
};

// A parameter's text, empty when left out.
std::string param(const Request& req, const char* name);
// A number (fallback when left out); refused when it is not a finite one.
double number_param(const Request& req, const char* name, double fallback);
// A latitude (-90 to 90) or longitude in degrees, in any form zavik takes.
double angle_param(const Request& req, const char* name, bool latitude);

// Heights in km above the ellipsoid from height (in height_unit: km, m or
// ft) and height_reference.
struct Height {
  double km = 0, given = 0;  // km: the given height in km, above the reference
  std::string unit = "km";
  zavik::HeightUnit in = zavik::HeightUnit::kKm;  // unit, parsed
  bool msl = false;                               // above mean sea level (the EGM96 geoid)
  // km above the ellipsoid at a place: above mean sea level, the geoid's
  // undulation there added (h = H + N).
  double ellipsoid_km(double lat, double lon) const { return msl ? km + undulation_m(lat, lon) / 1000.0 : km; }
  double undulation_m(double lat, double lon) const;
};
Height height_param(const Request& req);

// A date: an ISO date or date-time, a decimal year, or "now"; fallback
// when left out. MJD2000 days.
double date_param(const Request& req, const char* name, const char* fallback = "now");

enum class Format { kJson, kCsv, kNetcdf, kPng };
Format format_param(const Request& req, bool grid);
bool extrapolate_param(const Request& req);

// ---------------------------------------------------------------------------
// What the answers say.

json model_json(const Served& s);

// The rows of a block of records: X .. I and dX .. dI.
constexpr int kColumns = 14;
const char* column_name(int k);
std::string column_unit(int k);
json units_json();

// The values of a record as zavik point --rates --csv writes them: nT to
// 3 decimals, degrees to 5, with the line's end.
void append_csv_values(std::string& text, const double* v);

// The height as given, and, above mean sea level, the geoid's undulation
// at the place and the height above the ellipsoid it gives.
json height_json(const Height& h, double lat = std::nan(""), double lon = std::nan(""));

// The columns of the CSV answers: zavik point --rates --csv's, with the
// height's reference.
Columns csv_columns(const Height& h);

// A value, or null where it is not a finite number.
json number(double v);

// Whether a time is outside the model's span (a static model has none),
// and the span as dates.
bool outside_span(const Served& s, double mjd);
std::string span_text(const Served& s);

// Refuses a time outside the span unless the caller asked to extrapolate;
// the warning of an extrapolated answer otherwise.
void check_span(const Served& s, double mjd, bool extrapolate, const char* name, json& warnings);

// An evaluator over a served model's engines, on the request's own thread.
zavik::PointValues evaluator_for(const Served& s, bool extrapolate);

// The place of record r of a block, or the reason it is refused.
void place_record(Block& b, std::size_t r, double mjd, double lat, double lon, double height_km);

// Evaluates a block; an engine's refusal becomes the request's, its
// record named by where(record).
void evaluate_block(zavik::PointValues& ev, const Block& b, const std::function<std::string(std::size_t)>& where);

// The end of a request's time to work: check() refuses it (503) once past.
class Deadline {
 public:
  explicit Deadline(double seconds);
  void check() const;

 private:
  Clock::time_point end_;
  double seconds_;
};

// ---------------------------------------------------------------------------
// The endpoints, each a handler over the parts above.

struct Answer {
  std::string body, type = "application/json";
};

Answer json_answer(const json& j);

Answer field(const ServedModels& models, const Request& req);
Answer series(const ServedModels& models, const Request& req, const Limits& limits);
Answer points(const ServedModels& models, const Request& req, const Limits& limits);
Answer grid(const ServedModels& models, const Request& req, const Limits& limits, const Common& common);
Answer coords(const ServedModels& models, const Request& req, const Limits& limits);
Answer model_list(const ServedModels& models);

}  // namespace cli::api
