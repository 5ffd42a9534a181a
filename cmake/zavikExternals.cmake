# The libraries the toolkit links that ship no CMake package of their own
# (GeographicLib's Debian package has only a find module, FFTW3 and LAPACKE none), as
# imported targets. The build and the installed package both include this
# file, so the exported targets name these targets, never a path of the
# machine that built them.
if(NOT TARGET zavik_ext::GeographicLib)
  find_path(ZAVIK_GEOGRAPHICLIB_INCLUDE GeographicLib/Geocentric.hpp REQUIRED)
  find_library(ZAVIK_GEOGRAPHICLIB_LIB GeographicLib REQUIRED)
  add_library(zavik_ext::GeographicLib UNKNOWN IMPORTED)
  set_target_properties(zavik_ext::GeographicLib PROPERTIES IMPORTED_LOCATION "${ZAVIK_GEOGRAPHICLIB_LIB}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ZAVIK_GEOGRAPHICLIB_INCLUDE}")
endif()
if(NOT TARGET zavik_ext::FFTW3)
  find_path(ZAVIK_FFTW3_INCLUDE fftw3.h REQUIRED)
  find_library(ZAVIK_FFTW3_LIB fftw3 REQUIRED)
  add_library(zavik_ext::FFTW3 UNKNOWN IMPORTED)
  set_target_properties(zavik_ext::FFTW3 PROPERTIES IMPORTED_LOCATION "${ZAVIK_FFTW3_LIB}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ZAVIK_FFTW3_INCLUDE}")
endif()
# HDF5, under NetCDF-4 files: the toolkit calls it once, to keep its exit
# handler from closing a file whose writing failed (see grid_file.cpp).
if(NOT TARGET zavik_ext::HDF5)
  find_path(ZAVIK_HDF5_INCLUDE H5public.h PATH_SUFFIXES hdf5/serial REQUIRED)
  find_library(ZAVIK_HDF5_LIB NAMES hdf5_serial hdf5 REQUIRED)
  add_library(zavik_ext::HDF5 UNKNOWN IMPORTED)
  set_target_properties(zavik_ext::HDF5 PROPERTIES IMPORTED_LOCATION "${ZAVIK_HDF5_LIB}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ZAVIK_HDF5_INCLUDE}")
endif()
# PROJ: the EGM96 geoid's vertical grid shift, for heights above mean sea level.
if(NOT TARGET zavik_ext::PROJ)
  find_path(ZAVIK_PROJ_INCLUDE proj.h REQUIRED)
  find_library(ZAVIK_PROJ_LIB proj REQUIRED)
  add_library(zavik_ext::PROJ UNKNOWN IMPORTED)
  set_target_properties(zavik_ext::PROJ PROPERTIES IMPORTED_LOCATION "${ZAVIK_PROJ_LIB}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ZAVIK_PROJ_INCLUDE}")
endif()
# LAPACKE is opened at run time by the toolkit (its soname, not a link).
