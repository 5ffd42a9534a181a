// What zavik point and series write: the header line and the lines of a
// block of records, evaluated by the point engine and formatted on the
// threads of the pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "zavik/core/geodetic.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/workflows/fit_covariance.h"
#include "zavik/workflows/point_values.h"

namespace cli {

// "# time lat lon height_km X Y Z H F D I" (and so on for the options;
// the height's or radius's unit as the columns say), or its
// comma-separated form, with its line end.
std::string header_line(const Columns& c);

// The name of the records' fourth column, with its unit: "height_km",
// "height_m", "height_ft", "radius_km", ...
std::string place_column(const Columns& c);

// The engines of the columns: the field's (deriv as the columns say) and,
// for rates, its first time derivative's (the request layer's
// PointEngines).
using ColumnEngines = zavik::PointEngines;
ColumnEngines column_engines(const zavik::Model& model, const Columns& c, int nmax,
                             zavik::Extrapolation extrapolate = zavik::Extrapolation::kOff,
                             std::vector<zavik::MagnetosphericModel> magnetosphere = {});

// Evaluates blocks and formats their lines.
class Evaluator {
 public:
  Evaluator(const Common& common, const zavik::Model& model, const Columns& c,
            std::vector<zavik::MagnetosphericModel> magnetosphere = {});
  // Over engines made for these columns, on threads threads.
  Evaluator(ColumnEngines engines, const Columns& c, int threads);
  const zavik::PointEngine& engine() const { return values_.engine(); }

  // The lines of a block, in order. A record whose field or an element of
  // it is not a finite number ends the command, named by where(record).
  std::string run(const Block& b, const std::function<std::string(std::size_t)>& where);

  // The field at the records of a block, kept for values(); an error of
  // the engine ends the command, named by where(record).
  void evaluate(const Block& b, const std::function<std::string(std::size_t)>& where);
  // The columns' values of record r of the block last evaluated, in the
  // frame of the records (geodetic unless geocentric): X Y Z H F D I and
  // the rates dX .. dI (with rates), or the derivatives of X Y Z (deriv);
  // the count written into v (at most 14).
  int values(const Block& b, std::size_t r, double* v) const { return values_.values(b, r, v); }

 // The warning on standard error for the records written so far in the
  // compass zones (none when there were none).
  void warn_zones() const;

 private:
  // Appends the line of record r; false when a value is not a finite number.
  bool format(const Block& b, std::size_t r, std::string& out) const;

  // The standard deviations of record r's elements v[0..6] (X Y Z in its
  // frame) into s[0..6], and with rates of theirs into s[7..13]; the count.
  int errors(const Block& b, std::size_t r, const double* v, double* s) const;

  Columns columns_;
  int threads_;
  zavik::PointValues values_;
  std::shared_ptr<const zavik::CoefficientCovariance> covariance_;  // --covariance
  // Records in the compass zones, counted as they are written.
  struct ZoneCounts {
    std::atomic<long> caution{0}, blackout{0};
  };
  std::shared_ptr<ZoneCounts> zones_ = std::make_shared<ZoneCounts>();
};

}  // namespace cli
