// What the bindings of every part share: NumPy arrays of doubles in and
// out (C order, converted once), the checks of their lengths, and the
// options of an evaluation. Internal to the compiled core.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "zavik/core/error.h"
#include "zavik/model/spline_model.h"

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

namespace zavik_bind {

inline Array empty(std::vector<py::ssize_t> shape) { return Array(shape); }

// extrapolate: 0 off, 1 spline, 2 constant, 3 linear, 4 quadratic, 5 cubic.
inline zavik::Evaluation evaluation(int nmax, int deriv, int extrapolate) {
  if (extrapolate < 0 || extrapolate > 5)
    throw zavik::Error(zavik::Error::kInternal, "internal: extrapolation mode out of range");
  zavik::Evaluation e;
  e.nmax = nmax;
  e.deriv = deriv;
  e.extrapolate = static_cast<zavik::Extrapolation>(extrapolate);
  return e;
}

// Arrays of one dimension and one length (the Python side broadcasts them).
inline void same_length(const std::vector<const Array*>& arrays) {
  for (const Array* a : arrays)
    if (a->ndim() != 1 || a->shape(0) != arrays[0]->shape(0))
      throw zavik::Error(zavik::Error::kInternal, "internal: arrays of one dimension and one length expected");
}

inline std::vector<double> as_vector(const py::object& o) {
  if (o.is_none()) return {};
  const Array a = o.cast<Array>();
  return std::vector<double>(a.data(), a.data() + a.size());
}

inline Array to_array(const std::vector<double>& v) { return Array(static_cast<py::ssize_t>(v.size()), v.data()); }

// K arrays of the length of the inputs (of one dimension and one length),
// filled point by point: fill(i, out) writes out[0 .. K-1] of point i.
// The inputs are read through in[k][i] (raw pointers, so that fill may run
// with the GIL released when release is true).
template <std::size_t K, class Fill>
std::array<Array, K> map_points(std::initializer_list<const Array*> in, Fill fill, bool release = true) {
  const std::vector<const Array*> arrays(in);
  same_length(arrays);
  const py::ssize_t n = arrays.empty() ? 0 : arrays[0]->size();
  std::array<Array, K> out;
  std::array<double*, K> at{};
  for (std::size_t k = 0; k < K; ++k) {
    out[k] = empty({n});
    at[k] = out[k].mutable_data();
  }
  std::vector<const double*> data;
  for (const Array* a : arrays) data.push_back(a->data());
  auto run = [&] {
    double v[K > 0 ? K : 1];
    for (py::ssize_t i = 0; i < n; ++i) {
      fill(static_cast<std::size_t>(i), data.data(), v);
      for (std::size_t k = 0; k < K; ++k) at[k][i] = v[k];
    }
  };
  if (release) {
    py::gil_scoped_release free;
    run();
  } else {
    run();
  }
  return out;
}

// The arrays as a Python tuple, in order.
template <std::size_t K>
py::tuple as_tuple(const std::array<Array, K>& arrays) {
  py::tuple t(K);
  for (std::size_t k = 0; k < K; ++k) t[k] = arrays[k];
  return t;
}

// The bindings of each part, in the order the module registers them.
void bind_errors(py::module_& m);
void bind_models(py::module_& m);
void bind_synthesis(py::module_& m);
void bind_times(py::module_& m);
void bind_fit(py::module_& m);
void bind_observatory(py::module_& m);
void bind_coords(py::module_& m);
void bind_cdf(py::module_& m);

}  // namespace zavik_bind
