// Design-row assembly and forward evaluation of the field.
#pragma once

namespace zavik_30 {

// Design row (mode other than 'f') or per-coefficient contributions (mode
// 'f': row entry times coefficient) of component 1 X, 2 Y or 3 Z at the
// position record (co-latitude deg, longitude deg, radius km, day number),
// in row[0..nk-1]. Blocks included as yoncg, yonlg, iltg and idrvg say.
// An epoch outside the model span, a position that is not a finite number or
// a radius not above 0, and a bad component number are reported on standard
// output ("ERROR in sub_zavik_30" and a reason) and stop the program; so is
// a radius so small that the radial factor of the top degree in use
// overflows.
void sub_zavik_30(char mode, int component, int nk, const double* bc, const double* position,
                  double* row);

// X (north), Y (east), Z (down) and F = sqrt(X^2 + Y^2 + Z^2) at co-latitude
// and longitude (degrees), radius (km) and epoch (decimal year), in the unit
// of the coefficients (per year^idrvg for time derivatives). The first call
// after init_zavik_30 loads the coefficient file into bc. Gives, to the bit,
// what forward_zavik_30_reference gives, for every vector of finite
// coefficients (a non-finite entry spreads differently through the two
// sums). Runs on the calling thread alone.
void forward_zavik_30(int nk, double* bc, double colat, double lon, double radius, double epoch,
                      double& x, double& y, double& z, double& f);

// The same evaluation done the plain way: three full design rows built by
// sub_zavik_30 and summed entry by entry. Kept as the reference of the fast
// path.
void forward_zavik_30_reference(int nk, double* bc, double colat, double lon, double radius,
                                double epoch, double& x, double& y, double& z, double& f);

// forward_zavik_30 at every point of a grid of ncolat co-latitudes by nlon
// longitudes at one radius and epoch: point (i, l) goes to index i*nlon + l
// of x, y, z and f, with exactly the values forward_zavik_30 gives there.
// threads: number of threads to use (0: worker_count(); 1: the calling
// thread alone, starting none). The whole grid is checked before any point
// is evaluated.
void forward_grid_zavik_30(int nk, double* bc, int ncolat, const double* colat, int nlon,
                           const double* lon, double radius, double epoch, double* x, double* y,
                           double* z, double* f, int threads);

}  // namespace zavik_30
