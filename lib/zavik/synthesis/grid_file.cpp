#include "zavik/synthesis/grid_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

#include <mutex>

#include <hdf5.h>
#include <netcdf.h>
#include <stdio_ext.h>

#include "textio/reader.h"
#include "workers/workers.h"
#include "textio/writer.h"
#include "zavik/synthesis/elements.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"

namespace zavik {

std::vector<GridElement> grid_elements(int deriv) { return element_columns(deriv); }

void grid_element_values(int deriv, std::size_t n, const double* x, const double* y, const double* z,
                         std::vector<std::vector<double>>& out, int threads) {
  out.resize(deriv == 0 ? 7 : 4);
  for (auto& v : out) v.resize(n);
  const int want = threads > 0 ? threads : zavik_30::worker_count();
  const int parts = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(want, 1)), n / 4096 + 1));
  std::atomic<bool> overflow{false};
  zavik_30::run_on_workers(parts, [&](int w, int nw) {
    const std::size_t from = n * w / nw, to = n * (w + 1) / nw;
    double v[7];
    for (std::size_t k = from; k < to; ++k) {
      column_values(deriv, x[k], y[k], z[k], v);
      for (std::size_t c = 0; c < out.size(); ++c) out[c][k] = v[c];
    }
    for (const auto& v : out)
      for (std::size_t k = from; k < to; ++k)
        if (!std::isfinite(v[k])) {
          overflow = true;
          return;
        }
  });
  if (overflow) throw Error(Error::kInput, "an element is not a finite number on the grid (the field is too large)");
}

GridAttributes grid_attributes(const Model& model, const std::string& model_path, const std::string& epoch_text,
                               double mjd, const GridSurface& surface, int deriv, bool pixel) {
  GridAttributes a;
  const std::string what = deriv == 0 ? "main field" : "time derivative " + std::to_string(deriv) + " of the field";
  const std::string where = surface.geodetic ? "height " + textio::free_real(surface.height_km) + " km above WGS84"
                                             : "radius " + textio::free_real(surface.radius_km) + " km";
  a.text = {{"Conventions", "CF-1.8"},
            {"title", "Geomagnetic " + what + " at " + date_text(mjd) + ", " + where},
            {"model", model_path},
            {"model_format", format_name(model.format)},
            {"epoch", epoch_text},
            {"epoch_date", date_text(mjd)},
            {"surface", surface.geodetic ? "WGS84 ellipsoid (geodetic latitudes and frame)" : "geocentric sphere"},
            {"registration", pixel ? "pixel" : "gridline"},
            {"source", "zavik grid"}};
  a.numbers = {{"epoch_mjd2000", mjd},
               {surface.geodetic ? "height_km" : "radius_km", surface.geodetic ? surface.height_km : surface.radius_km},
               {"reference_radius_km", model.radius_km},
               {"derivative_order", static_cast<double>(deriv)},
               {"node_offset", pixel ? 1.0 : 0.0}};
  return a;
}

namespace {

void check(int status, const std::string& name) {
  if (status == NC_NOERR) return;
  std::string why;
  // No room for the file is what the machine lacks, not the caller's fault.
  Error::Kind kind = Error::kInput;
  const auto no_room = [](int e) { return e == ENOSPC || e == EFBIG || e == EDQUOT || e == EIO; };
  if ((status > 0 && no_room(status)) || (status == NC_EHDFERR && no_room(errno))) kind = Error::kResource;
  if (status == NC_EVARSIZE)
    why = "the grid is too large for a classic NetCDF file (over 4 GiB a variable): take a coarser step, a "
          "smaller region or a NetCDF-4 file";
  else if (status > 0)  // a system error: errno's own words
    why = (status == ENOSPC || status == EFBIG || status == EDQUOT || status == EIO ? "cannot write the file: " : "") +
          std::string(std::strerror(status));
  else if (status == NC_EHDFERR && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO))
    why = std::string("cannot write the file: ") + std::strerror(errno);  // HDF5's failed write, in its own words
  else
    why = nc_strerror(status);  // "NetCDF: ..."
  throw Error(kind, textio::printable(name) + ": " + why);
}

// A NetCDF call that writes to the file. On a failed write (a full disk)
// the library prints a line of its own ("Error 28: ...") into standard
// output's buffer besides the status it returns; the caller reports the
// failure in its own words, so that line is dropped (the program's own
// output was flushed before the call).
template <class Call>
int quietly(Call call) {
  std::fflush(stdout);
  const int status = call();
  if (status != NC_NOERR) __fpurge(stdout);
  return status;
}

}  // namespace

void write_netcdf(const std::string& path, const std::vector<double>& lat, const std::vector<double>& lon,
                  const std::vector<GridElement>& elements, const GridAttributes& attributes,
                  const std::function<void(int, int, std::vector<std::vector<double>>&)>& rows,
                  const std::string& shown_as, int deflate) {
  const std::string& path_shown = shown_as.empty() ? path : shown_as;
  int nc = -1;
  // Classic format (64-bit offsets), which every reader of grids takes.
  // NC_SHARE writes through instead of reading each buffer back before
  // filling it, and large I/O chunks keep the system calls few: together
  // several times faster than the library's defaults for a large grid.
  std::size_t chunk = 4 << 20;
  // A NetCDF-4 file whose writing fails (a full disk) stays open in HDF5
  // whatever is done with it (nc_abort and nc_close fail alike), and
  // HDF5's exit handler then crashes closing it. Every file is closed
  // here explicitly, so the handler has nothing to do: it is turned off
  // before the library starts.
  static std::once_flag no_exit_handler;
  std::call_once(no_exit_handler, [] { H5dont_atexit(); });
  if (deflate > 0)
    check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &nc), path_shown);
  else
    check(nc__create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET | NC_SHARE, 0, &chunk, &nc), path_shown);
  // Every value is written: no fill values first.
  int old_fill = 0;
  check(nc_set_fill(nc, NC_NOFILL, &old_fill), path_shown);
  // A write that fails part way (a full disk) leaves the file to be
  // abandoned, not closed: closing flushes again into the same failure and
  // leaves HDF5 a half-closed file that its exit handler then crashes on.
  struct Closer {
    int id;
    ~Closer() {
      if (id >= 0) quietly([&] { return nc_abort(id); });
    }
  } closer{nc};
  int dims[2], vlat, vlon;
  check(nc_def_dim(nc, "lat", lat.size(), &dims[0]), path_shown);
  check(nc_def_dim(nc, "lon", lon.size(), &dims[1]), path_shown);
  check(nc_def_var(nc, "lat", NC_DOUBLE, 1, &dims[0], &vlat), path_shown);
  check(nc_def_var(nc, "lon", NC_DOUBLE, 1, &dims[1], &vlon), path_shown);
  auto text = [&](int var, const char* name, const std::string& value) {
    check(nc_put_att_text(nc, var, name, value.size(), value.c_str()), path_shown);
  };
  text(vlat, "units", "degrees_north");
  text(vlat, "long_name", "latitude");
  text(vlat, "standard_name", "latitude");
  text(vlon, "units", "degrees_east");
  text(vlon, "long_name", "longitude");
  text(vlon, "standard_name", "longitude");
  const int nlat = static_cast<int>(lat.size());
  // Blocks of about 32 MB of values, two of them: the next block is
  // synthesised on the pool while this one is written, so that the disk and
  // the cores work at once. A compressed file's chunks are the blocks.
  const int block = std::max(1, static_cast<int>(4000000 / std::max<std::size_t>(lon.size(), 1) / elements.size()));
  std::vector<int> vars;
  for (const auto& e : elements) {
    int v;
    check(nc_def_var(nc, e.name.c_str(), NC_DOUBLE, 2, dims, &v), path_shown);
    if (deflate > 0) {
      const std::size_t chunks[2] = {static_cast<std::size_t>(std::min(block, nlat)), lon.size()};
      check(nc_def_var_chunking(nc, v, NC_CHUNKED, chunks), path_shown);
      check(nc_def_var_deflate(nc, v, 1, 1, std::min(deflate, 9)), path_shown);
    }
    text(v, "units", e.units);
    text(v, "long_name", e.long_name);
    vars.push_back(v);
  }
  for (const auto& [name, value] : attributes.text) text(NC_GLOBAL, name.c_str(), value);
  for (const auto& [name, value] : attributes.numbers) {
    if (name == "node_offset" || name == "derivative_order") {
      const int iv = static_cast<int>(value);
      check(nc_put_att_int(nc, NC_GLOBAL, name.c_str(), NC_INT, 1, &iv), path_shown);
    } else {
      check(nc_put_att_double(nc, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value), path_shown);
    }
  }
  // Room in the header for the value ranges, added once they are known.
  if (deflate > 0)
    check(quietly([&] { return nc_enddef(nc); }), path_shown);
  else
    check(quietly([&] { return nc__enddef(nc, 8192, 4, 0, 4); }), path_shown);
  check(quietly([&] { return nc_put_var_double(nc, vlat, lat.data()); }), path_shown);
  check(quietly([&] { return nc_put_var_double(nc, vlon, lon.data()); }), path_shown);
  std::vector<std::vector<double>> values[2];
  std::vector<std::array<double, 2>> ranges(vars.size(), {HUGE_VAL, -HUGE_VAL});
  rows(0, std::min(nlat, block), values[0]);
  for (int i0 = 0, b = 0; i0 < nlat; i0 += block, b ^= 1) {
    const int i1 = std::min(nlat, i0 + block);
    std::future<void> next;
    if (i1 < nlat)
      next = std::async(std::launch::async, [&, i1, b] { rows(i1, std::min(nlat, i1 + block), values[b ^ 1]); });
    for (std::size_t e = 0; e < vars.size(); ++e)
      for (double v : values[b][e]) {
        ranges[e][0] = std::min(ranges[e][0], v);
        ranges[e][1] = std::max(ranges[e][1], v);
      }
    const std::size_t start[2] = {static_cast<std::size_t>(i0), 0};
    const std::size_t count[2] = {static_cast<std::size_t>(i1 - i0), lon.size()};
    for (std::size_t e = 0; e < vars.size(); ++e)
      check(quietly([&] { return nc_put_vara_double(nc, vars[e], start, count, values[b][e].data()); }), path_shown);
    if (next.valid()) next.get();  // the next block, or its failure
  }
  // actual_range of every variable, which GMT reads as the grid's range.
  check(quietly([&] { return nc_redef(nc); }), path_shown);
  const double lat_range[2] = {lat.front(), lat.back()}, lon_range[2] = {lon.front(), lon.back()};
  check(nc_put_att_double(nc, vlat, "actual_range", NC_DOUBLE, 2, lat_range), path_shown);
  check(nc_put_att_double(nc, vlon, "actual_range", NC_DOUBLE, 2, lon_range), path_shown);
  for (std::size_t e = 0; e < vars.size(); ++e)
    check(nc_put_att_double(nc, vars[e], "actual_range", NC_DOUBLE, 2, ranges[e].data()), path_shown);
  check(quietly([&] { return nc_enddef(nc); }), path_shown);
  // Everything to the disk while the file is still open, so that a failed
  // write is met where the file can still be abandoned.
  check(quietly([&] { return nc_sync(nc); }), path_shown);
  const int closed = quietly([&] { return nc_close(nc); });
  if (closed == NC_NOERR) closer.id = -1;  // else abandoned by the closer
  check(closed, path_shown);
}

}  // namespace zavik
