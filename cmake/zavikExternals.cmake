# The libraries the toolkit links that ship no CMake package of their own
# (GeographicLib's Debian package has only a find module, FFTW3 and LAPACKE none), as
# imported targets. The build and the installed package both include this
# file, so the exported targets name these targets, never a path of the
# machine that built them.

# zavik_ext::NAME from a header and a library found on the system:
#   zavik_import_library(NAME HEADER file [SUFFIXES dirs...] LIBRARIES names...)
function(zavik_import_library name)
  cmake_parse_arguments(ARG "" "HEADER" "SUFFIXES;LIBRARIES" ${ARGN})
  if(TARGET zavik_ext::${name})
    return()
  endif()
  string(TOUPPER ${name} upper)
  find_path(ZAVIK_${upper}_INCLUDE ${ARG_HEADER} PATH_SUFFIXES ${ARG_SUFFIXES} REQUIRED)
  find_library(ZAVIK_${upper}_LIB NAMES ${ARG_LIBRARIES} REQUIRED)
  add_library(zavik_ext::${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(zavik_ext::${name} PROPERTIES IMPORTED_LOCATION "${ZAVIK_${upper}_LIB}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ZAVIK_${upper}_INCLUDE}")
endfunction()

zavik_import_library(GeographicLib HEADER GeographicLib/Geocentric.hpp LIBRARIES GeographicLib)
zavik_import_library(FFTW3 HEADER fftw3.h LIBRARIES fftw3)
# HDF5, under NetCDF-4 files: the toolkit calls it once, to keep its exit
# handler from closing a file whose writing failed (see grid_file.cpp).
zavik_import_library(HDF5 HEADER H5public.h SUFFIXES hdf5/serial LIBRARIES hdf5_serial hdf5)
# PROJ: the EGM96 geoid's vertical grid shift, for heights above mean sea level.
zavik_import_library(PROJ HEADER proj.h LIBRARIES proj)
# LAPACKE is opened at run time by the toolkit (its soname, not a link).
