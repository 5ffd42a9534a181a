// Places, electric fields and E x B drifts mapped along their field lines
// to another height, or into the conjugate hemisphere (Richmond 1995,
// section 4). The line is the place's modified-apex line: its apex
// longitude and modified-apex latitude (at h_R) are kept, the latter
// negated for the conjugate hemisphere, and the place at the new height is
// the geodetic place of the QD latitude of that line there,
// cos^2(lambda_q) = cos^2(lambda_m) (R_E + h) / (R_E + h_R). An electric
// field E perpendicular to B keeps E_d1 = E . e1 and E_d2 = E . e2 along an
// equipotential line, so it is E_d1 d1' + E_d2 d2' at the new place; an
// E x B drift v keeps v_e1 = v . d1 and v_e2 = v . d2, so it is v_e1 e1' +
// v_e2 e2' (the base vectors of base_vectors.h; primes at the new place).
// Vectors are east, north and up in the places' geodetic frames, in any
// unit (kept).
#pragma once

#include <span>
#include <vector>

#include "zavik/coords/batch.h"

namespace zavik {

struct MappedPlaces {
  // Per record: the geodetic place on the line at the new height (NaN
  // where the line does not reach it, or its apex lies below h_R); the
  // field and the drift there (three each) when given.
  std::vector<double> lat, lon, e_field, drift;
};

// The records (MJD2000 days, places) mapped to new_height_km (one a
// record, geodetic km). e_field and drift hold three components a record,
// or are empty. The base vectors come by request's use of the tables. A
// record outside the model's span throws Error naming it ("record N",
// counted from first_index).
MappedPlaces map_to_height(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                           std::span<const double> new_height_km, const CoordsRequest& request, bool conjugate,
                           std::span<const double> e_field = {}, std::span<const double> drift = {},
                           std::size_t first_index = 1);

}  // namespace zavik
