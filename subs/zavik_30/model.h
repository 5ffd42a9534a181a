// Configuration and process-wide state of the field model.
//
// Every Gauss coefficient of degrees 1..ilg is a B-spline expansion of order
// isog in model time on the knots tkg (itg = nkg - isog basis functions),
// referred to a sphere of 3485 km; degrees ilg+1..ilcg form a static block
// referred to 6371.2 km (empty by default). Model time is
// (day number - ryg) / 365.25, in years from 2005.0.
//
// Coefficient-vector layout (entries numbered from 1): Gauss coefficients in
// the order g(n,0), g(n,1), h(n,1), ..., g(n,n), h(n,n), degree after degree.
// In the time-dependent block Gauss coefficient q owns entries
// (q-1)*itg + 1 .. q*itg; the static block follows with one entry each.
// A program stores entry k at bc[k-1].
#pragma once

#include <string>

namespace zavik_30 {

inline constexpr int kKnots = 34;          // size of tkg
inline constexpr int kCoefCapacity = 50000;  // size of a program's vector bc

extern int ilg;    // highest degree of the time-dependent part (18)
extern int ilcg;   // highest degree of the static part (18: none)
extern int iltg;   // truncation degree of synthesis (18)
extern int isog;   // order of the time B-splines (6)
extern int nkg;    // number of knots (34)
extern int itg;    // basis functions per Gauss coefficient (28)
extern int idrvg;  // order of the time derivative of the design rows (0)
extern double tkg[kKnots];  // knots in model time; tkg[k-1] is knot k
extern double ryg;          // reference epoch as a day number (1827.0)
extern char nomg[100];      // coefficient file path, padded with blanks
extern char yong;   // 'y' once forward_zavik_30 has loaded the file
extern char yoncg;  // 'y': rows include the time-dependent part
extern char yonlg;  // 'y': rows may include the static part

// Sets every module variable to its default, builds the knots, returns
// nk = 10080 and zeroes bc entries 1..nk (the rest is left alone).
void init_zavik_30(int& nk, double* bc);

// The knots as day numbers, kKnots entries (tkg before the shift to model
// time), for readers of the coefficient layout outside the module.
const double* knot_days();

// The coefficient file path: nomg without its trailing blanks.
std::string coef_path();

// Gauss coefficient number q (from 1) of g(n,m) (kind 'g') or h(n,m)
// (kind 'h', m >= 1) in a block whose lowest degree is nmin.
inline int gauss_number(int n, int m, char kind, int nmin = 1) {
  const int base = n * n - nmin * nmin;
  if (m == 0) return base + 1;
  return base + 2 * m + (kind == 'h' ? 1 : 0);
}

// Entry (from 1) of basis function i of Gauss coefficient q in the
// time-dependent block.
inline int spline_entry(int q, int i) { return (q - 1) * itg + i; }

}  // namespace zavik_30
