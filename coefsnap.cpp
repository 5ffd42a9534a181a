// coefsnap: Gauss coefficients of the field, or of its first, second or
// third time derivative, at an epoch and scaled to a radius, written to
// "coefsnap.out".
#include <vector>

#include "zavik_30/calendar.h"
#include "extract_slatec/dbvalu.h"
#include "zavik_30/ipow.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"

int main() {
  using namespace zavik_30;
  textio::start_program("coefsnap");
  static double bc[kCoefCapacity];
  int nk = 0;
  init_zavik_30(nk, bc);
  load_coef_file(coef_path(), nk, bc);

  textio::write_line(stdout, "ZAVIK-2x start date : 2001.0 ");
  textio::write_line(stdout, "ZAVIK-2x end   date : 2009.5 ");
  textio::Reader in = textio::Reader::standard_input();
  textio::prompt("Input date of interest  in decimal years : ");
  const double epoch = in.read_real();
  double day = 0.0;
  dy2mjd(epoch, day);
  const double t = (day - ryg) / 365.25;
  textio::prompt("Input radius in km (e.g. 6371.2 km): ");
  const double radius = in.read_real();
  textio::prompt("Input field (F), first (S) or second (A) time derivative : ");
  const char letter = in.read_char();
  const int k = letter == 'S' ? 1 : letter == 'A' ? 2 : letter == 'D' ? 3 : 0;

  textio::OutFile out("coefsnap.out", false);
  out.line("# ref date ");
  out.line("# i degree order glm 0.000 ");
  out.line("###########");
  out.line(textio::FreeLine().real(epoch).str());

  std::vector<double> work(static_cast<std::size_t>(3 * isog));
  int ihint = 1;
  auto record = [&](int n, int order, double v) {
    out.line(textio::FreeLine().text("i").integer(n).integer(order).real(v).real(0.0).str());
  };
  // Time-dependent block: each Gauss coefficient's B-spline expansion at t.
  double ratio = 3485.0 / radius;
  int q = 0;
  for (int n = 1; n <= ilg; ++n) {
    for (int m = 0; m <= n; ++m) {
      for (int h = 0; h < (m == 0 ? 1 : 2); ++h) {
        ++q;
        double v = extract_slatec::dbvalu(tkg, bc + (q - 1) * itg, itg, isog, k, t, ihint, work.data());
        v = v * ipow(ratio, n + 2);
        record(n, h == 0 ? m : -m, v);
      }
    }
  }
  // Static block: constant in time, so only for the field itself.
  if (k == 0) {
    ratio = 6371.2 / radius;
    int e = itg * ilg * (ilg + 2);
    for (int n = ilg + 1; n <= ilcg; ++n)
      for (int m = 0; m <= n; ++m)
        for (int h = 0; h < (m == 0 ? 1 : 2); ++h) record(n, h == 0 ? m : -m, bc[e++] * ipow(ratio, n + 2));
  }
  out.close();
  return textio::finish_program();
}
