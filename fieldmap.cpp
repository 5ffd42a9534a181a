// fieldmap: X, Y, Z and F (or their time derivatives) of the time-dependent
// field, summed to degree 16, on the grid of odd whole degrees of
// co-latitude and longitude, written to "fieldmap.out".
#include <cstring>
#include <string>
#include <vector>

#include "zavik_30/forward.h"
#include "zavik_30/model.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"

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
  // Records of 91 characters, circle after circle; the longitude fields
  // repeat on every circle and are formatted once.
  constexpr std::size_t kRecord = 91;
  char lon_text[kLon][15];
  for (int l = 0; l < kLon; ++l) textio::put_e15_7(lon_text[l], lon[l]);
  std::string text(points * kRecord, '\n');
  char* o = text.data();
  for (int i = 0; i < kColat; ++i) {
    char lat_text[15];
    textio::put_e15_7(lat_text, 90.0 - colat[i]);
    for (int l = 0; l < kLon; ++l, o += kRecord) {
      const std::size_t e = static_cast<std::size_t>(i) * kLon + l;
      std::memcpy(o, lat_text, 15);
      std::memcpy(o + 15, lon_text[l], 15);
      textio::put_e15_7(o + 30, x[e]);
      textio::put_e15_7(o + 45, y[e]);
      textio::put_e15_7(o + 60, z[e]);
      textio::put_e15_7(o + 75, f[e]);
    }
  }

  // The first record ends the file after itself.
  out.raw(std::string_view(text).substr(0, kRecord));
  out.truncate_here();
  out.raw(std::string_view(text).substr(kRecord));
  out.close();
  return textio::finish_program();
}
