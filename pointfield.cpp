// pointfield: X (north), Y (east), Z (down) and F of the time-dependent field,
// summed to degree 13, at one place and epoch.
#include "zavik_30/forward.h"
#include "zavik_30/model.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"

int main() {
  using namespace zavik_30;
  textio::start_program("pointfield");
  static double bc[kCoefCapacity];
  int nk = 0;
  init_zavik_30(nk, bc);
  yoncg = 'y';
  yonlg = 'n';
  iltg = 13;
  idrvg = 0;

  textio::Reader in = textio::Reader::standard_input();
  textio::prompt("Input radius in km (e.g. 6371.2 km): ");
  const double radius = in.read_real();
  textio::prompt("Input geocentric co-latitude in degrees : ");
  const double colat = in.read_real();
  textio::prompt("Input geocentric longitude east in degrees : ");
  const double lon = in.read_real();
  textio::prompt("Input date in decimal years : ");
  const double epoch = in.read_real();

  double x, y, z, f;
  forward_zavik_30(nk, bc, colat, lon, radius, epoch, x, y, z, f);

  textio::write_line(stdout, "");
  textio::write_line(stdout, "X= " + textio::f10_3(x));
  textio::write_line(stdout, "Y= " + textio::f10_3(y));
  textio::write_line(stdout, "Z= " + textio::f10_3(z));
  textio::write_line(stdout, "F= " + textio::f10_3(f));
  textio::write_line(stdout, "");
  return textio::finish_program();
}
