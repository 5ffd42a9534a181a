// CDF files for Python: a file's variables and attributes as NumPy arrays
// and Python values (zavik.read_cdf builds the Dataset), and a file
// written from them (zavik.write_cdf).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "bind/arrays.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_time.h"
#include "zavik/formats/cdf/cdf_writer.h"
#include "zavik/model/field_sum.h"
#include "zavik/model/magnetospheric.h"

namespace zavik_bind {

namespace {

namespace cdf = zavik::cdf;

// The NumPy type of a CDF type's values (EPOCH16: two doubles).
py::dtype numpy_type(cdf::DataType t, std::size_t elements) {
  switch (t) {
    case cdf::DataType::kInt1: case cdf::DataType::kByte: return py::dtype("int8");
    case cdf::DataType::kInt2: return py::dtype("int16");
    case cdf::DataType::kInt4: return py::dtype("int32");
    case cdf::DataType::kInt8: case cdf::DataType::kTT2000: return py::dtype("int64");
    case cdf::DataType::kUint1: return py::dtype("uint8");
    case cdf::DataType::kUint2: return py::dtype("uint16");
    case cdf::DataType::kUint4: return py::dtype("uint32");
    case cdf::DataType::kReal4: case cdf::DataType::kFloat: return py::dtype("float32");
    case cdf::DataType::kReal8: case cdf::DataType::kDouble: case cdf::DataType::kEpoch: case cdf::DataType::kEpoch16:
      return py::dtype("float64");
    case cdf::DataType::kChar: case cdf::DataType::kUchar: return py::dtype("S" + std::to_string(elements));
  }
  return py::dtype("float64");
}

py::array values_array(const cdf::Values& v, std::vector<py::ssize_t> shape) {
  if (v.type == cdf::DataType::kEpoch16) shape.push_back(2);
  py::array a(numpy_type(v.type, v.elements), shape);
  if (!v.bytes.empty()) std::memcpy(a.mutable_data(), v.bytes.data(), v.bytes.size());
  return a;
}

// An attribute entry as Python gives it: text a str, one number a scalar,
// several an array; times as numpy.datetime64.
py::object entry_value(const cdf::Values& v) {
  if (cdf::is_text(v.type)) return py::str(v.text());
  const py::ssize_t n = static_cast<py::ssize_t>(v.count());
  if (cdf::is_time(v.type)) {
    std::vector<std::int64_t> ns;
    cdf::unix_ns_of(v, ns);
    py::array_t<std::int64_t> a(n, ns.data());
    py::object t = a.attr("view")("datetime64[ns]");
    return n == 1 ? t[py::int_(0)] : t;
  }
  py::array a = values_array(v, {n});
  return n == 1 ? a[py::int_(0)] : py::object(a);
}

py::dict read_cdf(const std::string& path) {
  cdf::File f(path);
  py::dict out;
  py::dict globals;
  for (const cdf::Attribute& a : f.attributes()) {
    if (!a.global) continue;
    py::list entries;
    for (const cdf::Entry& e : a.entries) entries.append(entry_value(e.value));
    globals[py::str(a.name)] = entries;
  }
  out["globals"] = globals;
  py::list variables;
  bool beyond = false;
  for (const cdf::Variable& v : f.variables()) {
    cdf::Values values;
    {
      py::gil_scoped_release unlocked;
      values = f.read(v);
    }
    std::vector<py::ssize_t> shape;
    if (v.record_varies) shape.push_back(static_cast<py::ssize_t>(values.bytes.size() / std::max<std::size_t>(1, v.values_per_record() * v.elements * cdf::type_size(v.type))));
    for (std::size_t d : v.dims) shape.push_back(static_cast<py::ssize_t>(d));
    py::dict d;
    d["name"] = v.name;
    d["type"] = cdf::type_name(v.type);
    d["record_varies"] = v.record_varies;
    d["data"] = values_array(values, shape);
    if (cdf::is_time(v.type)) {
      std::vector<std::int64_t> ns;
      cdf::unix_ns_of(values, ns);
      d["unix_ns"] = py::array_t<std::int64_t>(shape, ns.data());
      beyond = beyond || cdf::beyond_leap_seconds(values);
    }
    py::dict attrs;
    for (const auto& [name, value] : v.attributes) attrs[py::str(name)] = entry_value(value);
    d["attrs"] = attrs;
    variables.append(d);
  }
  out["variables"] = variables;
  out["beyond_leap_seconds"] = beyond;
  out["leap_seconds"] = std::string(cdf::leap_seconds_source());
  return out;
}

cdf::DataType type_of(int code) {
  if (cdf::type_size(code) == 0) throw zavik::Error(zavik::Error::kInput, "no CDF data type " + std::to_string(code));
  return static_cast<cdf::DataType>(code);
}

// (type code, elements, bytes) as Values.
cdf::Values values_of(const py::tuple& t) {
  cdf::Values v;
  v.type = type_of(t[0].cast<int>());
  v.elements = t[1].cast<std::size_t>();
  const std::string bytes = t[2].cast<std::string>();
  v.bytes.assign(bytes.begin(), bytes.end());
  return v;
}

void write_cdf(const std::string& path, const py::list& globals, const py::list& variables, int level) {
  cdf::NewFile file;
  file.gzip_level = level;
  for (const auto& g : globals) {
    const py::tuple t = g.cast<py::tuple>();
    std::vector<cdf::Values> entries;
    for (const auto& e : t[1].cast<py::list>()) entries.push_back(values_of(e.cast<py::tuple>()));
    file.globals.emplace_back(t[0].cast<std::string>(), std::move(entries));
  }
  for (const auto& item : variables) {
    const py::dict d = item.cast<py::dict>();
    cdf::NewVariable v;
    v.name = d["name"].cast<std::string>();
    v.values = values_of(d["values"].cast<py::tuple>());
    v.dims = d["dims"].cast<std::vector<std::size_t>>();
    v.record_varies = d["record_varies"].cast<bool>();
    v.gzip = d["gzip"].cast<bool>();
    for (const auto& a : d["attrs"].cast<py::list>()) {
      const py::tuple t = a.cast<py::tuple>();
      v.attributes.emplace_back(t[0].cast<std::string>(), values_of(t[1].cast<py::tuple>()));
    }
    file.variables.push_back(std::move(v));
  }
  py::gil_scoped_release unlocked;
  cdf::write_cdf_file(path, file);
}

}  // namespace

void bind_cdf(py::module_& m) {
  m.def("read_cdf", &read_cdf, py::arg("path"));
  m.def("write_cdf", &write_cdf, py::arg("path"), py::arg("globals"), py::arg("variables"), py::arg("level") = 6);
  m.def("cdf_tt2000_of_unix_ns", [](const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& ns) {
    py::array_t<std::int64_t> out(ns.size());
    for (py::ssize_t i = 0; i < ns.size(); ++i) out.mutable_data()[i] = cdf::tt2000_of_unix_ns(ns.data()[i]);
    return out;
  });
  m.def("cdf_epoch_of_unix_ns", [](const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& ns) {
    py::array_t<double> out(ns.size());
    for (py::ssize_t i = 0; i < ns.size(); ++i) out.mutable_data()[i] = cdf::epoch_of_unix_ns(ns.data()[i]);
    return out;
  });
  m.attr("CDF_LEAP_SECONDS_VALID_UNTIL_MJD2000") = cdf::leap_seconds_valid_until();
  py::class_<zavik::MagnetosphericModel>(m, "MagnetosphericCore")
      .def(py::init([](const std::string& text, const std::vector<std::string>& installed) {
             return zavik::load_magnetospheric(text, zavik::catalogue_folders(installed));
           }),
           py::arg("text"), py::arg("installed"))
      .def_property_readonly("start", &zavik::MagnetosphericModel::start_mjd)
      .def_property_readonly("end", &zavik::MagnetosphericModel::end_mjd)
      .def_readonly("source", &zavik::MagnetosphericModel::source)
      .def("field", [](const zavik::MagnetosphericModel& model, const Array& mjd, const Array& radius, const Array& colat,
                       const Array& lon, int source) {
        same_length({&mjd, &radius, &colat, &lon});
        const std::size_t n = static_cast<std::size_t>(mjd.size());
        Array x(static_cast<py::ssize_t>(n)), y(static_cast<py::ssize_t>(n)), z(static_cast<py::ssize_t>(n));
        {
          py::gil_scoped_release unlocked;
          zavik::magnetospheric_field(model, static_cast<zavik::FieldSource>(source), {mjd.data(), n}, {radius.data(), n},
                                      {colat.data(), n}, {lon.data(), n}, {x.mutable_data(), n}, {y.mutable_data(), n},
                                      {z.mutable_data(), n});
        }
        return py::make_tuple(x, y, z);
      });
}

}  // namespace zavik_bind
