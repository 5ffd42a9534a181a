// Logarithm of the gamma function.
#pragma once

namespace extract_slatec {

// ln Gamma(z) for z > 0 with ierr = 0. Whole numbers up to 100 come from a
// table, other arguments from the Stirling series. z <= 0 (or a NaN z) gives
// ierr = 1 and the largest finite double.
double dgamln(double z, int& ierr);

}  // namespace extract_slatec
