#include "zavik/observatory/imagcdf.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_time.h"
#include "zavik/formats/cdf/cdf_writer.h"
#include "zavik/observatory/iaga2002.h"

namespace zavik {

namespace {

constexpr double kFill = 99999.0, kNotRecorded = 88888.0;
const std::string kVariable = "GeomagneticField";
constexpr const char* kElements = "XYZHDEVIFSG";

bool scalar_element(char e) { return e == 'F' || e == 'S' || e == 'G'; }

// The data type of a publication level, and back.
std::string data_type_of(const std::string& level) {
  if (level == "1") return "variation";
  if (level == "2") return "adjusted";
  if (level == "3") return "quasi-definitive";
  if (level == "4") return "definitive";
  return "";
}
std::string level_of(const std::string& data_type) {
  std::string t;
  for (char c : data_type) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.rfind("def", 0) == 0) return "4";
  if (t.rfind("quasi", 0) == 0) return "3";
  if (t.rfind("prov", 0) == 0 || t.rfind("adj", 0) == 0) return "2";
  return "1";
}

double global_number(const cdf::File& f, const char* name) {
  const auto entries = f.global(name);
  if (entries.empty() || cdf::is_text(entries[0]->type) || entries[0]->count() == 0) {
    // Some writers store numbers as text.
    const std::string text = f.global_text(name);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() ? v : std::nan("");
  }
  return entries[0]->number(0);
}

}  // namespace

bool is_imagcdf(const std::string& path) {
  try {
    const cdf::File f(path);
    if (f.global_text("FormatDescription").find("INTERMAGNET") != std::string::npos) return true;
    for (const cdf::Variable& v : f.variables())
      if (v.name.rfind(kVariable, 0) == 0) return true;
  } catch (const Error&) {
  }
  return false;
}

ImagCdfReader::ImagCdfReader(const std::string& path) {
  const cdf::File f(path);
  header_.path = path;
  header_.format = "ImagCDF";
  header_.iaga_code = f.global_text("IagaCode");
  header_.station_name = f.global_text("ObservatoryName");
  header_.source = f.global_text("Institution");
  header_.lat_deg = global_number(f, "Latitude");
  header_.lon_deg = global_number(f, "Longitude");
  header_.elevation_m = global_number(f, "Elevation");
  header_.orientation = f.global_text("VectorSensOrient");
  header_.data_type = data_type_of(f.global_text("PublicationLevel"));
  for (const cdf::Values* c : f.global("Comments"))
    if (cdf::is_text(c->type)) header_.comments.push_back(c->text());
  std::string elements = f.global_text("ElementsRecorded");
  if (elements.empty())
    for (const cdf::Variable& v : f.variables())
      if (v.name.size() == kVariable.size() + 1 && v.name.rfind(kVariable, 0) == 0) elements += v.name.back();
  // The elements' variables and their times.
  struct Column {
    std::string component;
    std::vector<double> mjd, values;
  };
  std::vector<Column> columns;
  for (char e : elements) {
    if (e == ' ') continue;
    if (std::string(kElements).find(e) == std::string::npos)
      throw Error(Error::kInput, path + ": ElementsRecorded names '" + std::string(1, e) + "', not an element of the format", path);
    const std::string name = kVariable + e;
    const cdf::Variable& v = f.variable(name);
    if (!v.record_varies || v.values_per_record() != 1 || cdf::is_text(v.type))
      throw Error(Error::kInput, path + ": " + name + " is not one value a record", path);
    const cdf::Values* depend = v.attribute("DEPEND_0");
    const std::string time_name = depend != nullptr && cdf::is_text(depend->type) ? depend->text()
                                  : scalar_element(e) ? "GeomagneticScalarTimes" : "GeomagneticVectorTimes";
    Column c;
    c.component = e == 'S' ? "F" : std::string(1, e);
    const cdf::Values times = f.read(f.variable(time_name));
    if (!cdf::mjd2000_of(times, c.mjd))
      throw Error(Error::kInput, path + ": " + time_name + " is not a time variable", path);
    c.values = f.read_doubles(v);
    if (c.values.size() != c.mjd.size())
      throw Error(Error::kInput, path + ": " + name + " has " + std::to_string(c.values.size()) + " values, its times " +
                                     time_name + " " + std::to_string(c.mjd.size()), path);
    const cdf::Values* fill = v.attribute("FILLVAL");
    const double fill_value = fill != nullptr && !cdf::is_text(fill->type) && fill->count() == 1 ? fill->number(0) : kFill;
    for (double& x : c.values) {
      if (x == fill_value || x == kFill || std::isnan(x)) x = std::nan("");
      else if (x == kNotRecorded) x = not_recorded();
    }
    header_.components.push_back(c.component);
    header_.reported += c.component;
    columns.push_back(std::move(c));
  }
  if (columns.empty()) throw Error(Error::kInput, path + ": no GeomagneticField variables", path);
  // The records at the first element's times; the others' values at the
  // same times (a scalar sampled less often fills some of them).
  const std::vector<double>& t = columns[0].mjd;
  for (std::size_t i = 1; i < t.size(); ++i)
    if (!(t[i] > t[i - 1]))
      throw Error(Error::kInput, path + ": the times do not increase at record " + std::to_string(i + 1), path);
  data_.columns = columns.size();
  data_.mjd = t;
  data_.values.assign(t.size() * columns.size(), std::nan(""));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Column& col = columns[c];
    std::size_t k = 0;
    for (std::size_t i = 0; i < col.mjd.size(); ++i) {
      // Times equal to the microsecond.
      while (k < t.size() && t[k] < col.mjd[i] - 1e-11) ++k;
      if (k == t.size() || std::fabs(t[k] - col.mjd[i]) > 1e-11)
        throw Error(Error::kInput, path + ": " + kVariable + col.component + " has a sample at " + date_text(col.mjd[i]) +
                                       ", a time " + columns[0].component + " has none", path);
      data_.values[k * columns.size() + c] = col.values[i];
    }
  }
  header_.interval_s = t.size() > 1 ? std::round((t[1] - t[0]) * 86400.0 * 1000.0) / 1000.0 : 0.0;
  if (header_.interval_s > 0) header_.interval_type = interval_type_text(header_.interval_s);
}

void ImagCdfReader::override_station(const StationCoords& coords) { place_station(header_, coords); }

bool ImagCdfReader::read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) {
  if (next_ >= data_.mjd.size() || max == 0) return false;
  if (next_ == 0 && !(data_.mjd[0] > last_mjd_))
    throw Error(Error::kInput, header_.path + ": its first record (" + date_text(data_.mjd[0]) +
                                   ") does not follow the file before it", header_.path);
  const std::size_t end = std::min(data_.mjd.size(), next_ + max), nc = data_.columns;
  for (std::size_t i = next_; i < end; ++i) {
    mjd.push_back(data_.mjd[i]);
    values.insert(values.end(), data_.values.begin() + static_cast<long>(i * nc),
                  data_.values.begin() + static_cast<long>((i + 1) * nc));
    lines.push_back(static_cast<long>(i + 1));
  }
  next_ = end;
  last_mjd_ = data_.mjd[end - 1];
  return true;
}

std::vector<unsigned char> imagcdf_bytes(const IagaHeader& h, const ObservatorySeriesData& data, bool compress) {
  cdf::NewFile f;
  auto text = [&](const char* name, const std::string& value) { f.globals.push_back({name, {cdf::text_values(value)}}); };
  std::string elements;
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < h.components.size() && c < data.columns; ++c) {
    const std::string& comp = h.components[c];
    if (comp == "NUL") continue;
    if (comp.size() != 1 || std::string(kElements).find(comp[0]) == std::string::npos)
      throw Error(Error::kInput, "ImagCDF holds the elements X Y Z H D E V I F S G, not '" + comp + "'");
    elements += comp;
    kept.push_back(c);
  }
  if (kept.empty()) throw Error(Error::kInput, "ImagCDF: no element to write");
  text("FormatDescription", "INTERMAGNET CDF Format");
  text("FormatVersion", "1.2");
  text("Title", "Geomagnetic time series data");
  text("IagaCode", h.iaga_code.empty() ? "XXX" : h.iaga_code);
  text("ElementsRecorded", elements);
  text("PublicationLevel", level_of(h.data_type));
  f.globals.push_back({"PublicationDate", {cdf::tt2000_values({cdf::tt2000_of_mjd2000(std::floor(now_mjd() * 86400.0) / 86400.0)})}});
  text("ObservatoryName", h.station_name.empty() ? h.iaga_code : h.station_name);
  for (auto [name, value] : {std::pair<const char*, double>{"Latitude", h.lat_deg}, {"Longitude", h.lon_deg},
                             {"Elevation", h.elevation_m}})
    f.globals.push_back({name, {cdf::double_values({value})}});
  text("Institution", h.source.empty() ? "unknown" : h.source);
  text("VectorSensOrient", h.orientation.empty() ? h.reported : h.orientation);
  text("StandardLevel", "None");
  text("Source", "institute");
  text("TermsOfUse", "As the data's institution states them.");
  // The source's comments (a declination baseline among them), which the
  // format has no attribute of its own for.
  if (!h.comments.empty()) {
    std::vector<cdf::Values> lines;
    for (const std::string& c : h.comments) lines.push_back(cdf::text_values(c));
    f.globals.push_back({"Comments", lines});
  }
  // Times: one variable for the vector elements, one for the scalar ones.
  std::vector<std::int64_t> tt(data.mjd.size());
  for (std::size_t i = 0; i < tt.size(); ++i) tt[i] = cdf::tt2000_of_mjd2000(data.mjd[i]);
  bool vector = false, scalar = false;
  for (char e : elements) (scalar_element(e) ? scalar : vector) = true;
  for (auto [wanted, name] : {std::pair<bool, const char*>{vector, "GeomagneticVectorTimes"}, {scalar, "GeomagneticScalarTimes"}}) {
    if (!wanted) continue;
    cdf::NewVariable v;
    v.name = name;
    v.values = cdf::tt2000_values(tt);
    v.gzip = compress;
    f.variables.push_back(std::move(v));
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const char e = elements[k];
    cdf::NewVariable v;
    v.name = kVariable + e;
    std::vector<double> values(data.mjd.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double x = data.values[i * data.columns + kept[k]];
      values[i] = is_not_recorded(x) ? kNotRecorded : std::isnan(x) ? kFill : x;
    }
    v.values = cdf::double_values(values);
    v.gzip = compress;
    const bool angle = e == 'D' || e == 'I';
    const double lo = angle ? (e == 'D' ? -360.0 : -90.0) : (e == 'H' || e == 'F' || e == 'S') ? 0.0 : -79999.0;
    const double hi = angle ? (e == 'D' ? 360.0 : 90.0) : 79999.0;
    v.attributes = {{"FIELDNAM", cdf::text_values(std::string("Geomagnetic Field Element ") + e)},
                    {"UNITS", cdf::text_values(angle ? "Degrees of arc" : "nT")},
                    {"FILLVAL", cdf::double_values({kFill})},
                    {"VALIDMIN", cdf::double_values({lo})},
                    {"VALIDMAX", cdf::double_values({hi})},
                    {"DEPEND_0", cdf::text_values(scalar_element(e) ? "GeomagneticScalarTimes" : "GeomagneticVectorTimes")},
                    {"DISPLAY_TYPE", cdf::text_values("time_series")},
                    {"LABLAXIS", cdf::text_values(std::string(1, e))}};
    f.variables.push_back(std::move(v));
  }
  return cdf::cdf_file_bytes(f);
}

}  // namespace zavik
