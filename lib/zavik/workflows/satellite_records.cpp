#include "zavik/workflows/satellite_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/formats/cdf/cdf_time.h"
#include "zavik/synthesis/point_engine.h"

namespace zavik {

namespace {

const cdf::Variable* one_value(const cdf::File& f, const char* name) {
  const cdf::Variable* v = f.find(name);
  if (v == nullptr || !v->record_varies || v->values_per_record() != 1 || cdf::is_text(v->type)) return nullptr;
  return v;
}

}  // namespace

bool is_satellite_product(const cdf::File& f) {
  const cdf::Variable* t = f.find("Timestamp");
  if (t == nullptr || !cdf::is_time(t->type)) return false;
  for (const char* name : {"Latitude", "Longitude", "Radius"})
    if (one_value(f, name) == nullptr) return false;
  const cdf::Variable* b = f.find("B_NEC");
  return (b != nullptr && b->values_per_record() == 3 && !cdf::is_text(b->type)) || one_value(f, "F") != nullptr;
}

bool is_satellite_product(const std::string& path) {
  try {
    return is_satellite_product(cdf::File(path));
  } catch (const Error&) {
    return false;
  }
}

SatelliteRecords read_satellite_records(const std::string& path, bool keep_flagged) {
  const cdf::File f(path);
  if (!is_satellite_product(f))
    throw Error(Error::kInput,
                path + ": not a satellite magnetic product (Timestamp, Latitude, Longitude, Radius, and B_NEC or F)", path);
  SatelliteRecords out;
  out.path = path;
  const cdf::Values times = f.read(f.variable("Timestamp"));
  std::vector<double> mjd;
  cdf::mjd2000_of(times, mjd);
  out.beyond_leap_seconds = cdf::beyond_leap_seconds(times);
  const std::size_t n = mjd.size();
  auto column = [&](const char* name) {
    const cdf::Variable* v = f.find(name);
    if (v == nullptr) return std::vector<double>();
    std::vector<double> values = f.read_doubles(*v);
    if (values.size() != n * v->values_per_record())
      throw Error(Error::kInput, path + ": " + name + " has " + std::to_string(values.size() / v->values_per_record()) +
                                     " records, Timestamp " + std::to_string(n), path);
    return values;
  };
  const std::vector<double> lat = column("Latitude"), lon = column("Longitude"), radius = column("Radius");
  const std::vector<double> b = f.find("B_NEC") != nullptr && f.variable("B_NEC").values_per_record() == 3 ? column("B_NEC")
                                                                                                            : std::vector<double>();
  const std::vector<double> F = one_value(f, "F") != nullptr ? column("F") : std::vector<double>();
  const std::vector<double> flags_b = one_value(f, "Flags_B") != nullptr ? column("Flags_B") : std::vector<double>();
  const std::vector<double> flags_f = one_value(f, "Flags_F") != nullptr ? column("Flags_F") : std::vector<double>();
  std::vector<std::string> craft;
  if (const cdf::Variable* s = f.find("Spacecraft"); s != nullptr && cdf::is_text(s->type) && s->record_varies) {
    const cdf::Values text = f.read(*s);
    if (text.count() == n)
      for (std::size_t i = 0; i < n; ++i) {
        std::string one(reinterpret_cast<const char*>(text.bytes.data()) + i * text.elements, text.elements);
        while (!one.empty() && (one.back() == '\0' || one.back() == ' ')) one.pop_back();
        craft.push_back(one);
      }
  }
  out.has_vector = !b.empty();
  out.has_intensity = !F.empty();
  // Fill values (FILLVAL, where the product states one) are no data.
  auto fill_of = [&](const char* name) {
    const cdf::Variable* v = f.find(name);
    const cdf::Values* a = v == nullptr ? nullptr : v->attribute("FILLVAL");
    return a != nullptr && !cdf::is_text(a->type) && a->count() == 1 ? a->number(0) : std::nan("");
  };
  const double fill_b = fill_of("B_NEC"), fill_f = fill_of("F");
  for (std::size_t i = 0; i < n; ++i) {
    double nec[3] = {std::nan(""), std::nan(""), std::nan("")};
    double fi = F.empty() ? std::nan("") : F[i];
    if (!b.empty())
      for (int k = 0; k < 3; ++k) nec[k] = b[3 * i + k] == fill_b ? std::nan("") : b[3 * i + k];
    if (fi == fill_f) fi = std::nan("");
    const bool bad_b = !flags_b.empty() && flags_b[i] == kSatelliteInvalidFlag;
    const bool bad_f = !flags_f.empty() && flags_f[i] == kSatelliteInvalidFlag;
    if (!keep_flagged && (bad_b || bad_f)) {
      const bool b_left = !b.empty() && !bad_b, f_left = !F.empty() && !bad_f;
      if (!b_left && !f_left) {
        ++out.flagged;
        continue;
      }
      ++out.values_flagged;
      if (bad_b) nec[0] = nec[1] = nec[2] = std::nan("");
      if (bad_f) fi = std::nan("");
    }
    if (std::isnan(mjd[i]))
      throw RecordError(Error::kInput, i + 1, path + ": record " + std::to_string(i) + ": Timestamp is a fill value");
    if (!(lat[i] >= -90.0 && lat[i] <= 90.0) || !std::isfinite(lon[i]) || !(radius[i] > 0.0 && radius[i] < 1e12))
      throw Error(Error::kInput, path + ": record " + std::to_string(i) + ": no place on a sphere (Latitude " +
                                     std::to_string(lat[i]) + ", Longitude " + std::to_string(lon[i]) + ", Radius " +
                                     std::to_string(radius[i]) + " m)", path);
    out.mjd.push_back(mjd[i]);
    out.lat_deg.push_back(lat[i]);
    out.lon_deg.push_back(lon[i]);
    out.radius_km.push_back(radius[i] / 1000.0);
    out.n.push_back(nec[0]);
    out.e.push_back(nec[1]);
    out.c.push_back(nec[2]);
    out.f.push_back(fi);
    out.record.push_back(static_cast<long>(i));
    if (!craft.empty()) out.spacecraft.push_back(craft[i]);
  }
  return out;
}

SatelliteField satellite_field(const Model* model, const Evaluation& evaluation,
                               const std::vector<MagnetosphericModel>& magnetosphere, const SatelliteRecords& r,
                               int threads) {
  const std::size_t n = r.size();
  std::vector<double> colat(n);
  for (std::size_t i = 0; i < n; ++i) colat[i] = 90.0 - r.lat_deg[i];
  SatelliteField out;
  out.n.assign(n, 0.0);
  out.e.assign(n, 0.0);
  out.c.assign(n, 0.0);
  out.f.resize(n);
  std::vector<double> x(n), y(n), z(n);
  try {
    if (model != nullptr) {
      const PointEngine engine(*model, evaluation);
      RunOptions run;
      run.threads = threads;
      engine.evaluate({r.mjd, r.radius_km, colat, r.lon_deg}, {out.n, out.e, out.c}, run);
    }
    for (const MagnetosphericModel& m : magnetosphere) {
      magnetospheric_field(m, FieldSource::kBoth, r.mjd, r.radius_km, colat, r.lon_deg, x, y, z);
      for (std::size_t i = 0; i < n; ++i) {
        out.n[i] += x[i];
        out.e[i] += y[i];
        out.c[i] += z[i];
      }
    }
  } catch (const PointError& e) {
    // The point as the file numbers its records.
    const std::size_t k = e.point() - 1;
    throw Error(e.kind(), r.path + ": record " + std::to_string(k < n ? r.record[k] : -1) + " (" +
                              satellite_time_text(k < n ? r.mjd[k] : 0) + "): " + e.reason(), r.path);
  }
  for (std::size_t i = 0; i < n; ++i) out.f[i] = std::sqrt(out.n[i] * out.n[i] + out.e[i] * out.e[i] + out.c[i] * out.c[i]);
  return out;
}

std::string satellite_time_text(double mjd) {
  const long long ms = std::llround(mjd * 86400000.0);
  long long day = ms / 86400000, rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --day;
  }
  int y = 0, mo = 0, d = 0;
  double s = 0;
  if (!calendar_date(static_cast<double>(day), y, mo, d, s)) return date_text(mjd);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, mo, d, static_cast<int>(rest / 3600000),
                static_cast<int>(rest / 60000 % 60), static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return text;
}

}  // namespace zavik
