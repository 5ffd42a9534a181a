#include "zavik/workflows/grid_values.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "zavik/core/error.h"

namespace zavik {

bool grid_axis(double a, double b, double step, bool pixel, std::vector<double>& nodes) {
  const double cells = (b - a) / step;
  const double whole = std::round(cells);
  if (!(whole >= 1.0) || std::fabs(cells - whole) > 1e-9 * std::max(1.0, whole) || whole > 1e7) return false;
  const long n = static_cast<long>(whole);
  nodes.clear();
  if (pixel)
    for (long i = 0; i < n; ++i) nodes.push_back(a + (i + 0.5) * step);
  else
    for (long i = 0; i <= n; ++i) nodes.push_back(i == n ? b : a + i * step);
  return true;
}

GridRows::GridRows(const GridEngine& engine, const std::vector<double>& lat, const std::vector<double>& lon,
                   const GridSurface& surface, int deriv, int threads)
    : engine_(engine), lat_(lat), lon_(lon), surface_(surface), deriv_(deriv), threads_(threads) {}

void GridRows::fill(int i0, int i1, std::vector<std::vector<double>>& values) {
  const std::size_t count = static_cast<std::size_t>(i1 - i0) * lon_.size();
  x_.resize(count);
  y_.resize(count);
  z_.resize(count);
  engine_.rows(lat_, lon_, surface_, i0, i1, x_.data(), y_.data(), z_.data(), threads_);
  grid_element_values(deriv_, count, x_.data(), y_.data(), z_.data(), values, threads_);
}

int GridRows::block_rows() const { return std::max(1, static_cast<int>(200000 / std::max<std::size_t>(lon_.size(), 1))); }

std::vector<std::vector<double>> grid_values(GridRows& rows, int nlat, const std::function<void()>& between_blocks) {
  std::vector<std::vector<double>> all, block;
  const int step = rows.block_rows();
  for (int i0 = 0; i0 < nlat; i0 += step) {
    const int i1 = std::min(nlat, i0 + step);
    rows.fill(i0, i1, block);
    if (all.empty()) all.resize(block.size());
    for (std::size_t e = 0; e < block.size(); ++e) all[e].insert(all[e].end(), block[e].begin(), block[e].end());
    if (between_blocks) between_blocks();
  }
  return all;
}

namespace {

// The NetCDF library's calls, one at a time in the process.
std::mutex netcdf_calls;

// An anonymous memory file, closed when it goes.
struct MemoryFile {
  int fd = memfd_create("zavik-grid", MFD_CLOEXEC);
  ~MemoryFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string netcdf_bytes(const std::vector<double>& lat, const std::vector<double>& lon,
                         const std::vector<GridElement>& elements, const GridAttributes& attributes,
                         const std::vector<std::vector<double>>& values) {
  MemoryFile file;
  if (file.fd < 0) throw Error(Error::kResource, "no memory for the grid's file");
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
  const std::size_t nlon = lon.size();
  {
    std::lock_guard<std::mutex> lock(netcdf_calls);
    try {
      write_netcdf(path, lat, lon, elements, attributes,
                 [&](int i0, int i1, std::vector<std::vector<double>>& out) {
                   out.resize(values.size());
                   for (std::size_t e = 0; e < values.size(); ++e)
                     out[e].assign(values[e].begin() + static_cast<std::ptrdiff_t>(i0 * nlon),
                                   values[e].begin() + static_cast<std::ptrdiff_t>(i1 * nlon));
                 },
                 "the grid's file");
    } catch (const Error& e) {
      // Memory, not a file of the caller's, ran out.
      throw Error(Error::kResource, e.what());
    }
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0) throw Error(Error::kResource, "the grid's file could not be read");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) throw Error(Error::kResource, "the grid's file could not be read");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace zavik
