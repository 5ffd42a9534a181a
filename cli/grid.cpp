#include "grid.h"
#include "workers/workers.h"
#include "zavik/core/geodetic.h"
#include "zavik/synthesis/elements.h"
#include "grid_map.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "textio/reader.h"
#include "textio/replace.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/coords/batch.h"
#include "zavik/synthesis/grid_engine.h"
#include "zavik/synthesis/grid_file.h"
#include "zavik/workflows/grid_values.h"
#include "zavik/core/time_text.h"

extern char** environ;

namespace cli {

namespace {

bool ends_with(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

GridRequest parse_request(const Common& common, const GridOptions& o) {
  GridRequest q;
  if (o.model != nullptr) {
    q.model = *o.model;
    q.model_path = o.model_name;
  } else {
    q.model = load_with_magnetosphere(common, q.magnetosphere, nullptr, &q.model_path);
    if (!q.magnetosphere.empty()) {
      q.model_path = model_asked(common);
      if (o.deriv > 0)
        fail("--deriv: a magnetospheric model gives the field, not its time derivatives", textio::kInputStatus);
      if (!o.covariance.empty())
        fail("--covariance: of a fitted model alone, not of a sum with a magnetospheric model", textio::kInputStatus);
    }
  }
  std::string why;
  if (!zavik::parse_time(o.epoch, o.mjd2000, q.mjd, why)) fail("--epoch: " + why, textio::kInputStatus);
  if (o.have_radius && o.have_height) fail("--radius and --height exclude each other", textio::kInputStatus);
  q.surface.geodetic = o.have_height;
  q.surface.radius_km = o.radius;
  q.surface.height_km = o.height;
  if (!o.height_text.empty()) {
    bool unit_named = false;
    if (!zavik::parse_height_km(o.height_text, o.height_unit, q.surface.height_km, &unit_named))
      fail("--height: " + zavik::height_refusal(o.height_text, o.height_unit, "height"), textio::kInputStatus);
    if (!unit_named && !o.height_unit_stated && q.surface.height_km > zavik::kHeightUnitDoubtKm &&
        q.surface.height_km < 1e6)
      warn_doubtful_height(q.surface.height_km);
  }
  if (!q.surface.geodetic && !(o.radius > 0.0 && std::isfinite(o.radius)))
    fail("--radius: not a radius in km above 0", textio::kInputStatus);
  if (!(o.step > 0.0 && std::isfinite(o.step))) fail("--step: not a step in degrees above 0", textio::kInputStatus);
  if (!o.graticule.empty() && o.graticule != "qd") fail("--graticule: " + textio::quoted(o.graticule) + " is not qd", textio::kInputStatus);
  if (!o.graticule.empty() && o.plot.empty()) fail("--graticule draws on a map: give --plot FILE.png", textio::kInputStatus);
  q.qd_graticule = o.graticule == "qd";
  {
    std::string r = o.region;
    for (char& ch : r)
      if (ch == '/') ch = ' ';
    const auto f = textio::split_fields(r, false);
    if (f.size() != 4 || !textio::parse_real(f[0], q.w) || !textio::parse_real(f[1], q.e) ||
        !textio::parse_real(f[2], q.s) || !textio::parse_real(f[3], q.n))
      fail("--region: " + textio::quoted(o.region) + " is not W/E/S/N in degrees", textio::kInputStatus);
  }
  if (!(q.s >= -90.0 && q.n <= 90.0 && q.s < q.n && q.w < q.e && q.e - q.w <= 360.0 && std::isfinite(q.w) &&
        std::isfinite(q.e)))
    fail("--region: " + textio::quoted(o.region) +
             " out of range (-90 <= S < N <= 90, W < E, at most 360 degrees of longitude)",
         textio::kInputStatus);
  if (o.registration != "gridline" && o.registration != "pixel")
    fail("--registration: 'gridline' or 'pixel', not " + textio::quoted(o.registration), textio::kInputStatus);
  q.pixel = o.registration == "pixel";
  if (!zavik::grid_axis(q.w, q.e, o.step, q.pixel, q.lon) || !zavik::grid_axis(q.s, q.n, o.step, q.pixel, q.lat))
    fail("--step: " + textio::free_real(o.step) + " degrees does not divide the region " + textio::printable(o.region),
         textio::kInputStatus);
  check_deriv(q.model, o.deriv);
  if (o.output.empty() && o.plot.empty())
    fail("grid needs -o FILE (.nc, .txt or -) or --plot FILE.png", textio::kInputStatus);
  if (!o.output.empty() && !ends_with(o.output, ".nc") && !ends_with(o.output, ".txt") && o.output != "-")
    fail("-o: the file's suffix says its format: .nc (NetCDF) or .txt (text), or - for standard output",
         textio::kInputStatus);
  if (!o.plot.empty() && !ends_with(o.plot, ".png")) fail("--plot: a .png file", textio::kInputStatus);
  zavik::Evaluation opt;
  opt.deriv = o.deriv;
  opt.nmax = common.nmax;
  if (o.extrapolate) opt.extrapolate = zavik::Extrapolation::kLinear;
  try {
    q.engine = std::make_unique<zavik::GridEngine>(q.model, opt, q.mjd);
    q.engine->check(q.lat, q.lon, q.surface);
  } catch (const zavik::Error& err) {
    fail(std::string(err.kind() == zavik::Error::kSpan ? "--epoch: " : "") + err.what(), err.status());
  }
  {
    BeyondSpan beyond(q.model, o.extrapolate);
    beyond.add(q.mjd);
    beyond.warn();
  }
  q.elements = zavik::grid_elements(o.deriv);
  q.element = o.element.empty() ? (o.deriv == 0 ? "F" : "Z") : o.element;
  q.radial = q.element == "Br";
  if (!o.covariance.empty() || o.errors) {
    if (o.deriv > 0) fail("--covariance and --errors: of the elements, not of their time derivatives", textio::kInputStatus);
    if (!o.covariance.empty()) {
      if (common.nmax >= 0 && common.nmax < q.model.nmax)
        fail("--covariance: the covariance is of every degree of the model: give no --nmax with it", textio::kInputStatus);
      try {
        const zavik::CoefficientCovariance c = zavik::read_covariance_file(o.covariance);
        zavik::check_covariance_of(c, q.model, o.covariance);
        q.covariance = std::make_shared<const zavik::TimeCovariance>(zavik::covariance_at(c, q.mjd));
      } catch (const zavik::Error& e) {
        fail("--covariance: " + std::string(e.what()), e.status());
      }
    } else if (zavik::has_wmm2025_error_model(q.model)) {
      q.wmm_errors = true;
    } else {
      fail("--errors: give the model's --covariance FILE.nc (or map the WMM2025's published error model, --model "
           "wmm2025)", textio::kInputStatus);
    }
    for (std::size_t k = 0; k < 7; ++k) {
      zavik::GridElement e = q.elements[k];
      e.name = "s" + e.name;
      e.long_name = "standard deviation of the " + e.long_name;
      q.elements.push_back(e);
    }
    if (o.errors) {
      q.element = "s" + q.element;  // sBr: the standard deviation of Z
      q.radial = false;
    }
  }
  bool known = false;
  for (std::size_t el = 0; el < q.elements.size(); ++el)
    if (q.elements[el].name == (q.radial ? "Z" : q.element == "sBr" ? "sZ" : q.element)) {
      q.plotted = el;
      known = true;
    }
  if (!o.plot.empty() && !known)
    fail("--element: " + textio::quoted(q.element) + " is not in the grid", textio::kInputStatus);
  if (!o.range.empty()) {
    const std::size_t slash = o.range.find('/');
    q.have_range = slash != std::string::npos && textio::parse_real(o.range.substr(0, slash), q.range_lo) &&
                   textio::parse_real(o.range.substr(slash + 1), q.range_hi) && std::isfinite(q.range_lo) &&
                   std::isfinite(q.range_hi) && q.range_lo < q.range_hi;
    if (!q.have_range) fail("--range: " + textio::quoted(o.range) + " is not MIN/MAX with MIN < MAX", textio::kInputStatus);
  }
  if (!(o.clip >= 0.0 && o.clip < 100.0))
    fail("--clip: " + textio::free_real(o.clip) + " is not a percentage below 100", textio::kInputStatus);
  if (o.plot.empty() && (!o.range.empty() || o.clip > 0.0 || !o.element.empty()))
    fail("--element, --range and --clip are options of --plot", textio::kInputStatus);
  if (o.compress && !ends_with(o.output, ".nc")) fail("--compress: an option of -o FILE.nc", textio::kInputStatus);
  return q;
}

// The synthesis of blocks of rows, the progress shown, and the range of
// the element mapped.
class Rows {
 public:
  Rows(const GridRequest& q, int deriv, int threads)
      : q_(q), rows_(*q.engine, q.lat, q.lon, q.surface, deriv, threads), progress_(static_cast<double>(q.lat.size())),
        threads_(threads > 0 ? threads : zavik_30::worker_count()) {}
  void operator()(int i0, int i1, std::vector<std::vector<double>>& values) {
    rows_.fill(i0, i1, values);
    if (!q_.magnetosphere.empty()) add_magnetosphere(i0, i1, values);
    if (q_.covariance || q_.wmm_errors) errors(i0, i1, values);
    if (!sampled_) {  // the values of the element mapped: their range and an even sample of them
      const double sign = q_.radial ? -1.0 : 1.0;
      const std::size_t nlon = q_.lon.size();
      for (std::size_t row = 0, k = 0; row < static_cast<std::size_t>(i1 - i0); ++row) {
        const bool populated = std::fabs(q_.lat[static_cast<std::size_t>(i0) + row]) <= 60.0;
        for (std::size_t j = 0; j < nlon; ++j, ++k, ++seen_) {
          const double v = sign * values[q_.plotted][k];
          lo_ = std::min(lo_, v);
          hi_ = std::max(hi_, v);
          if (seen_ % stride_ == 0) sample_.push_back(v);
          if (populated) populated_ = std::max(populated_, std::fabs(v));
        }
      }
      if (i1 == static_cast<int>(q_.lat.size())) sampled_ = true;
    }
    progress_.update(i1);
  }
  void finish() { progress_.finish(); }
  // The magnetospheric models' field added to the block's X, Y, Z (in the
  // grid's frame), its elements formed again.
  void add_magnetosphere(int i0, int i1, std::vector<std::vector<double>>& values) const {
    const std::size_t nlon = q_.lon.size(), n = static_cast<std::size_t>(i1 - i0) * nlon;
    std::vector<double> mjd(n, q_.mjd), radius(n), colat(n), lon(n), cd(n), sd(n), x(n), y(n), z(n);
    for (std::size_t k = 0; k < n; ++k) {
      const double lat = q_.lat[static_cast<std::size_t>(i0) + k / nlon];
      zavik::Geocentric g;
      if (q_.surface.geodetic) {
        g = zavik::geodetic_to_geocentric(lat, q_.lon[k % nlon], q_.surface.height_km);
      } else {
        g.radius_km = q_.surface.radius_km;
        g.colat_deg = 90.0 - lat;
      }
      radius[k] = g.radius_km;
      colat[k] = g.colat_deg;
      lon[k] = q_.lon[k % nlon];
      cd[k] = g.cos_delta;
      sd[k] = g.sin_delta;
    }
    for (const zavik::MagnetosphericModel& m : q_.magnetosphere) {
      try {
        zavik::magnetospheric_field(m, zavik::FieldSource::kBoth, mjd, radius, colat, lon, x, y, z);
      } catch (const zavik::Error& e) {
        fail(std::string("--epoch: ") + e.what(), e.status());
      }
      for (std::size_t k = 0; k < n; ++k) {
        zavik::Geocentric g;
        g.cos_delta = cd[k];
        g.sin_delta = sd[k];
        double xk = x[k], zk = z[k];
        zavik::rotate_to_geodetic(g, xk, zk);
        values[0][k] += xk;
        values[1][k] += y[k];
        values[2][k] += zk;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      double v[7];
      zavik::column_values(0, values[0][k], values[1][k], values[2][k], v);
      for (std::size_t e = 3; e < 7; ++e) values[e][k] = v[e];
    }
  }
  // The standard deviations of the block's elements, after them.
  void errors(int i0, int i1, std::vector<std::vector<double>>& values) const {
    const std::size_t nlon = q_.lon.size(), n = static_cast<std::size_t>(i1 - i0) * nlon;
    values.resize(14);
    for (std::size_t e = 7; e < 14; ++e) values[e].resize(n);
    zavik_30::run_on_workers(std::max(1, std::min(threads_, static_cast<int>(n / 64) + 1)), [&](int w, int nw) {
      for (std::size_t k = n * w / nw; k < n * (w + 1) / nw; ++k) {
        const double lat = q_.lat[static_cast<std::size_t>(i0) + k / nlon], lon = q_.lon[k % nlon];
        double s[7];
        if (q_.wmm_errors) {
          zavik::wmm2025_errors(values[3][k], s);
        } else {
          zavik::Geocentric g;
          if (q_.surface.geodetic) {
            g = zavik::geodetic_to_geocentric(lat, lon, q_.surface.height_km);
          } else {
            g.radius_km = q_.surface.radius_km;
            g.colat_deg = 90.0 - lat;
            g.lon_deg = lon;
          }
          zavik::element_errors(*q_.covariance, g.radius_km, g.colat_deg, lon, g.cos_delta, g.sin_delta, values[0][k],
                                values[1][k], values[2][k], s);
        }
        for (std::size_t e = 0; e < 7; ++e) values[7 + e][k] = s[e];
      }
    });
  }
  int block_rows() const { return rows_.block_rows(); }
  // The range of the element mapped, and its percentile p (0 to 100).
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  // The largest size of the values between 60 S and 60 N (0: none there).
  double populated() const { return populated_; }
  double percentile(double p) {
    if (sample_.empty()) return lo_;
    const std::size_t k = std::min(sample_.size() - 1, static_cast<std::size_t>(p / 100.0 * (sample_.size() - 1) + 0.5));
    std::nth_element(sample_.begin(), sample_.begin() + static_cast<std::ptrdiff_t>(k), sample_.end());
    return sample_[k];
  }

 private:
  const GridRequest& q_;
  zavik::GridRows rows_;
  Progress progress_;
  double lo_ = HUGE_VAL, hi_ = -HUGE_VAL, populated_ = 0.0;
  // Every stride_-th value (about a million in all) for the percentiles.
  std::size_t stride_ = std::max<std::size_t>(1, q_.lat.size() * q_.lon.size() / 1000000), seen_ = 0;
  std::vector<double> sample_;
  bool sampled_ = false;
  int threads_;
};

// The NetCDF grid into path (a temporary file); errors name shown_as.
void write_grid_netcdf(const GridRequest& q, const zavik::GridAttributes& attributes, Rows& rows,
                       const std::string& path, const std::string& shown_as, bool compress) {
  zavik::write_netcdf(path, q.lat, q.lon, q.elements, attributes,
                      [&](int i0, int i1, std::vector<std::vector<double>>& values) { rows(i0, i1, values); },
                      shown_as, compress ? 1 : 0);
}

// Text columns "lon lat elements..." into out, a block of rows at a time.
void write_grid_text(const GridRequest& q, int precision, Rows& rows, Output& out) {
  std::vector<std::vector<double>> values;
  const std::size_t nlon = q.lon.size();
  const int block = rows.block_rows();
  const int nlat = static_cast<int>(q.lat.size());
  for (int i0 = 0; i0 < nlat; i0 += block) {
    const int i1 = std::min(nlat, i0 + block);
    rows(i0, i1, values);
    std::string text;
    for (int i = i0; i < i1; ++i)
      for (std::size_t j = 0; j < nlon; ++j) {
        const std::size_t k = static_cast<std::size_t>(i - i0) * nlon + j;
        text += textio::free_real(q.lon[j]);
        text += ' ';
        text += textio::free_real(q.lat[static_cast<std::size_t>(i)]);
        for (std::size_t el = 0; el < q.elements.size(); ++el) {
          text += ' ';
          append_fixed(text, values[el][k],
                       q.elements[el].units == "degrees" && precision < 17 ? precision + 2 : precision);
        }
        text += '\n';
      }
    out.write(text);
  }
}

}  // namespace

void make_grid(const Common& common, const GridOptions& o) {
  const GridRequest q = parse_request(common, o);
  // The targets are opened (and refused) before anything is written; each
  // appears only once the whole run has succeeded, and every temporary
  // (beside a target, or in the working folder) goes on every failure.
  std::unique_ptr<textio::FileReplacement> png, netcdf;
  std::unique_ptr<Output> text;
  std::unique_ptr<textio::TemporaryFolder> work;
  if (!o.plot.empty()) {
    png = std::make_unique<textio::FileReplacement>(o.plot);
    if (!png->ok()) fail(textio::printable(o.plot) + ": " + png->error(), textio::kInputStatus);
    work = std::make_unique<textio::TemporaryFolder>("zavik-plot");
    if (!work->ok()) fail("--plot: " + work->error(), textio::kInputStatus);
  }
  if (ends_with(o.output, ".nc")) {
    netcdf = std::make_unique<textio::FileReplacement>(o.output);
    if (!netcdf->ok()) fail(textio::printable(o.output) + ": " + netcdf->error(), textio::kInputStatus);
  } else if (!o.output.empty()) {
    text = std::make_unique<Output>(o.output);
  }

  Rows rows(q, o.deriv, common.threads);
  const zavik::GridAttributes attributes =
      zavik::grid_attributes(q.model, q.model_path, o.epoch, q.mjd, q.surface, o.deriv, q.pixel);
  std::string grid_for_map;
  if (netcdf) {
    write_grid_netcdf(q, attributes, rows, netcdf->temp_path(), o.output, o.compress);
    grid_for_map = absolute(netcdf->temp_path());
  } else if (text) {
    write_grid_text(q, o.precision, rows, *text);
  }
  if (png) {
    if (grid_for_map.empty()) {
      grid_for_map = work->path() + "/grid.nc";
      write_grid_netcdf(q, attributes, rows, grid_for_map, "the grid of the map", false);
    }
    rows.finish();
    double lo = rows.lo(), hi = rows.hi();
    if (q.have_range) {
      lo = q.range_lo;
      hi = q.range_hi;
    } else if (o.clip > 0.0) {
      lo = rows.percentile(50.0 - o.clip / 2.0);
      hi = rows.percentile(50.0 + o.clip / 2.0);
    } else if (q.element == "sD" && rows.populated() > 0.0) {
      // D's error grows as 1/H towards the dip poles: the scale spans those
      // between 60 S and 60 N.
      lo = 0.0;
      hi = std::ceil(rows.populated() * 10.0) / 10.0;
    } else if (q.element == "D" && rows.populated() > 0.0) {
      // Declination reaches +-180 degrees near the poles, which would pale
      // the populated world: the scale spans the declinations between 60 S
      // and 60 N, to whole 10 degrees.
      hi = std::min(180.0, 10.0 * std::ceil(rows.populated() / 10.0));
      lo = -hi;
    }
    const std::string where = q.surface.geodetic ? "height " + textio::free_real(q.surface.height_km) + " km"
                                                 : "r = " + textio::free_real(o.radius) + " km";
    const int nmax = common.nmax >= 0 ? std::min(common.nmax, q.model.nmax) : q.model.nmax;
    const std::string degrees = nmax < q.model.nmax ? ", degrees " + std::to_string(q.model.nmin) + "-" +
                                                          std::to_string(nmax) + " of " + std::to_string(q.model.nmax)
                                                    : "";
    const std::string title = q.element + " (" + display_unit(q.elements[q.plotted].units, lo, hi).first + "), " +
                              q.model_path.substr(q.model_path.find_last_of('/') + 1) + degrees + ", " +
                              zavik::date_text(q.mjd) + ", " + where;
    const std::string picture = draw_map(q, grid_for_map, title, lo, hi, work->path());
    if (!png->write(picture)) fail(textio::printable(o.plot) + ": " + png->error(), textio::kInputStatus);
  }
  rows.finish();
  if (netcdf && !netcdf->commit()) fail(textio::printable(o.output) + ": " + netcdf->error(), textio::kInputStatus);
  if (text) text->commit();
  if (png && !png->commit()) fail(textio::printable(o.plot) + ": " + png->error(), textio::kInputStatus);
}

int run_grid(const Common& common, const GridOptions& o) {
  make_grid(common, o);
  return textio::finish_program();
}

}  // namespace cli
