// The field's values at records, for every front end: the engines of a
// point's elements and their rates (read-only once made, so that many
// evaluations share them: the server's requests), the field at a block of
// records, and each record's values in its frame.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "zavik/model/magnetospheric.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/workflows/records.h"

namespace zavik {

// The engines of the values: the field's (its deriv-th time derivative)
// and, for rates, its first time derivative's.
struct PointEngines {
  std::shared_ptr<const PointEngine> main, rates;
  // Magnetospheric models whose field is added to the main one's (their
  // field only: not with time derivatives or rates).
  std::shared_ptr<const std::vector<MagnetosphericModel>> magnetosphere;
  PointEngines() = default;
  // nmax: the highest degree summed (-1: the model's). Throws Error
  // (kInput) for magnetospheric models with deriv > 0 or rates.
  PointEngines(const Model& model, int deriv, bool with_rates, int nmax, Extrapolation extrapolate,
               std::vector<MagnetosphericModel> magnetosphere = {});
};

// The field at the records of a block, kept for values().
class PointValues {
 public:
  // geocentric: the values in the geocentric frame (else each record's
  // geodetic one); threads: as run_on_workers.
  PointValues(PointEngines engines, bool geocentric, int deriv, int threads);
  const PointEngine& engine() const { return *engines_.main; }
  bool has_rates() const { return engines_.rates != nullptr; }

  // The field (and its rate) at the records of b. A record the engine
  // refuses throws PointError, its point the record's index in the block.
  void evaluate(const RecordBlock& b);

  // The values of record r of the block last evaluated, in its frame: X Y
  // Z H F D I (nT, degrees) and, with rates, dX .. dI (per year); or the
  // deriv-th derivatives of X, Y, Z. The count written into v (at most 14).
  int values(const RecordBlock& b, std::size_t r, double* v) const;

 private:
  PointEngines engines_;
  bool geocentric_;
  int deriv_, threads_;
  std::vector<double> x_, y_, z_, dx_, dy_, dz_;
};

}  // namespace zavik
