// A grid of the field's elements as arrays, for every front end: the axes
// of a region, the rows made block by block (a caller may stop between
// blocks: a deadline), and the NetCDF file of a grid made in memory, its
// bytes those the file on disk would hold.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zavik/synthesis/grid_engine.h"
#include "zavik/synthesis/grid_file.h"

namespace zavik {

// Nodes from a to b (degrees) by step: gridline registration (both ends)
// or pixel (the cells' centres). False when the step does not divide the
// range (to 1e-9 of a cell), or it makes more than 10^7 cells.
bool grid_axis(double a, double b, double step, bool pixel, std::vector<double>& nodes);

// The elements (grid_elements(deriv)) of a grid's rows, from its engine.
class GridRows {
 public:
  // The engine, axes and surface are the caller's and outlive this.
  // threads: as run_on_workers.
  GridRows(const GridEngine& engine, const std::vector<double>& lat, const std::vector<double>& lon,
           const GridSurface& surface, int deriv, int threads);
  // Rows i0 .. i1-1 into values[e][(i - i0) * nlon + j].
  void fill(int i0, int i1, std::vector<std::vector<double>>& values);
  // Rows in a block of about 200,000 nodes.
  int block_rows() const;

 private:
  const GridEngine& engine_;
  const std::vector<double>&lat_, &lon_;
  const GridSurface& surface_;
  int deriv_, threads_;
  std::vector<double> x_, y_, z_;  // one block's components, reused
};

// Every row of the grid: values[e][i * nlon + j], made block by block with
// between_blocks() called after each (it may throw to stop the work).
std::vector<std::vector<double>> grid_values(GridRows& rows, int nlat, const std::function<void()>& between_blocks = {});

// The NetCDF file (classic format) write_netcdf writes of the values,
// made in an anonymous memory file: nothing appears in any folder. The
// NetCDF library is not thread-safe: its calls are taken one at a time
// here, the values being made beforehand. Throws Error (kResource) when
// the memory file cannot be made.
std::string netcdf_bytes(const std::vector<double>& lat, const std::vector<double>& lon,
                         const std::vector<GridElement>& elements, const GridAttributes& attributes,
                         const std::vector<std::vector<double>>& values);

}  // namespace zavik
