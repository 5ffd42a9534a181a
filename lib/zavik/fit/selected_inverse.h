// The entries of the inverse of a banded symmetric positive definite matrix
// that lie within its band, from its Cholesky factor, without the dense
// inverse (Takahashi, Fagan and Chin 1973: selected inversion). With A = L
// L^T and Z = A^-1, L^T Z = L^-1 is lower triangular with diagonal 1/L_ii,
// so that for j >= i
//   Z_ij = (delta_ij / L_ii - sum_{k = i+1}^{i+kd} L_ki Z_kj) / L_ii,
// taken for i from the last row up and j from the band's edge in: every Z_kj
// it needs lies within the band, already made. Done a block of rows at a
// time by the BLAS (symmetric and general matrix products: level 3, as the
// factorisation is). Cost: n kd^2 multiply-adds (the factorisation's own
// order). Needs the BLAS and LAPACK of blas.h.
#pragma once

#include <vector>

namespace zavik {

// factor: L in LAPACK's lower band storage (dpbtrf 'L', kd + 1 rows,
// band_index of bordered.h). Returns Z's band in the same storage.
std::vector<double> band_of_inverse(int n, int kd, const std::vector<double>& factor);

// The band of the inverse of the bordered matrix [A B; B' C] (bordered.h)
// in its A block: Z + W S^-1 W' with W = A^-1 B and S^-1 the Schur
// complement's inverse (m x m, both triangles, as solve_bordered_band gives
// it), added to band (Z's band from band_of_inverse). Needs the LAPACK of
// blas.h. Returns false when S^-1 is not positive definite.
bool add_border_to_band(int n, int kd, const std::vector<double>& factor, int m, const std::vector<double>& border,
                        const std::vector<double>& schur_inverse, std::vector<double>& band);

}  // namespace zavik
