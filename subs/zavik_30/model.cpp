#include "zavik_30/model.h"

#include <cstring>

#include "zavik_30/calendar.h"

namespace zavik_30 {

int ilg, ilcg, iltg, isog, nkg, itg, idrvg;
double tkg[kKnots];
double ryg;
char nomg[100];
char yong, yoncg, yonlg;

namespace {
// Knots as day numbers: 1 January and 1 July of 2000 to 2011, the first and
// the last six-fold (the spline order).
constexpr double kKnotDays[kKnots] = {
    0,    0,    0,    0,    0,    0,    182,  366,  547,  731,  912,  1096,
    1277, 1461, 1643, 1827, 2008, 2192, 2373, 2557, 2738, 2922, 3104, 3288,
    3469, 3653, 3834, 4018, 4199, 4199, 4199, 4199, 4199, 4199};
constexpr char kDefaultPath[] = "./zavik_30.cof";
}  // namespace

void init_zavik_30(int& nk, double* bc) {
  std::memset(nomg, ' ', sizeof nomg);
  std::memcpy(nomg, kDefaultPath, sizeof kDefaultPath - 1);
  yong = 'n';
  yoncg = 'y';
  yonlg = 'y';
  dy2mjd(2005.0, ryg);
  ilg = 18;
  ilcg = 18;
  iltg = 18;
  isog = 6;
  nkg = kKnots;
  itg = 28;
  for (int k = 0; k < kKnots; ++k) tkg[k] = (kKnotDays[k] - ryg) / 365.25;
  nk = 10080;
  for (int k = 0; k < nk; ++k) bc[k] = 0.0;
  idrvg = 0;
}

const double* knot_days() { return kKnotDays; }

std::string coef_path() {
  std::string p(nomg, sizeof nomg);
  p.erase(p.find_last_not_of(' ') + 1);
  return p;
}

}  // namespace zavik_30
