// fieldmap: X, Y, Z and F (or their time derivatives) of the time-dependent
// field, summed to degree 16, on the grid of odd whole degrees of
// co-latitude and longitude, written to "fieldmap.out".
#include <string>
#include <vector>

#include "forward.h"
#include "model.h"
#include "reader.h"
#include "stop.h"
#include "writer.h"

int main() {
  using namespace zavik_30;
  textio::start_program("fieldmap");
  static double bc[kCoefCapacity];
  int nk = 0;
  init_zavik_30(nk, bc);
  yoncg = 'y';
  yonlg = 'n';
  iltg = 16;

  textio::Reader in = textio::Reader::standard_input();
  textio::prompt("Input radius in km (e.g. 6371.2 km): ");
  const double radius = in.read_real();
  textio::prompt("Input date in decimal years : ");
  const double epoch = in.read_real();
  textio::prompt("Input model time derivative : ");
  idrvg = in.read_integer();

  // The file keeps its old content until the first record is written.
  textio::OutFile out("fieldmap.out", true);

  constexpr int kColat = 90, kLon = 180;
  double colat[kColat], lon[kLon];
  for (int i = 0; i < kColat; ++i) colat[i] = 1.0 + 2.0 * i;  // north to south
  for (int l = 0; l < kLon; ++l) lon[l] = 1.0 + 2.0 * l;
  const std::size_t points = static_cast<std::size_t>(kColat) * kLon;
  std::vector<double> x(points), y(points), z(points), f(points);
  forward_grid_zavik_30(nk, bc, kColat, colat, kLon, lon, radius, epoch, x.data(), y.data(),
                        z.data(), f.data(), 1);

  // The records of each circle of co-latitude, in order. The first record
  // ends the file after itself.
  std::vector<std::string> rows(kColat);
  for (int i = 0; i < kColat; ++i) {
    std::string& block = rows[i];
    block.reserve(91 * kLon);
    for (int l = 0; l < kLon; ++l) {
      const std::size_t e = static_cast<std::size_t>(i) * kLon + l;
      textio::append_e15_7(block, 90.0 - colat[i]);
      textio::append_e15_7(block, lon[l]);
      textio::append_e15_7(block, x[e]);
      textio::append_e15_7(block, y[e]);
      textio::append_e15_7(block, z[e]);
      textio::append_e15_7(block, f[e]);
      block += '\n';
    }
  }

  constexpr std::size_t kRecord = 91;
  out.raw(std::string_view(rows[0]).substr(0, kRecord));
  out.truncate_here();
  out.raw(std::string_view(rows[0]).substr(kRecord));
  for (int i = 1; i < kColat; ++i) out.raw(rows[i]);
  out.close();
  return textio::finish_program();
}
