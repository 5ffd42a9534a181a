// The assembly of a fit's normal equations, step by step: the empty
// system of the layout, the weights of the data about a state, the data
// by knot interval, the weighted design rows of a block of data, and the
// products of a block added to its interval's band and to the biases'
// border. Internal to fit/.
#pragma once

#include <vector>

#include "zavik/fit/fit.h"
#include "zavik/fit/fit_data.h"

namespace zavik::fit_detail {

// The weighted misfit of the model's values v of the data.
double misfit_of(const Collected& c, const std::vector<double>& v, const FitOptions& o);

// The normal equations about a state (nullptr: weights 1, F left out),
// with its field at the records when it is known already (else nullptr).
FitSystem normal_equations(const FitData& data, const FitOptions& o, const Collected& c, const FitState* about,
                           const Field* known);

}  // namespace zavik::fit_detail
