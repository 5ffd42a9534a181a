"""zavik: time-dependent spherical-harmonic models of the Earth's internal
magnetic field (any spline model: SHC files and the coefficient files of the
zavik_30 programs), evaluated by the toolkit's C++ engines.

The call signatures follow ChaosMagPy's model classes, so that code moves
over with a changed import::

    import zavik
    model = zavik.Model("IGRF14.shc")
    coeffs = model.synth_coeffs(zavik.mjd2000(2020, 1, 1))
    B_radius, B_theta, B_phi = model.synth_values(time, radius, theta, phi)

Times are MJD2000 days (days since 2000-01-01 00:00 UTC), radii km, angles
degrees; time derivatives are per year of 365.25 days. Importing zavik does
not import matplotlib or Dask: zavik.plot and zavik.dask do.
"""

from . import _zavik  # noqa: F401
from ._version import __version__  # noqa: F401  (the project's version)
from ._zavik import OutsideSpanError  # noqa: F401  (a ValueError: a time outside a model's span)
from ._common import _HERE, _INT_MAX, _MODELS_FOLDER, EARTH_RADIUS_KM, CORE_RADIUS_KM, DEFAULT_MODEL, models, _EXTRAPOLATION, _extrapolation, _default_model_path, _whole_value, _finite, _broadcast  # noqa: F401
from .times import mjd2000, dyear_to_mjd, mjd_to_dyear, to_mjd2000, _EPOCH, _mjd_datetime, _dataset_mjd  # noqa: F401
from .observatory import _UNITS, _path_argument, _frame_of, _observatory_dataset, _station_place, _station_set, read_iaga2002, read_imagcdf, read_mseed, _observatory_records  # noqa: F401
from .model_utils import elements, ELEMENTS, _degree_of, _points, GaussCoefficients, _reference_radius, synth_values, design_gauss, power_spectrum  # noqa: F401
from .model import Model, _from_state, _wrap  # noqa: F401
from .cdf import read_cdf, write_cdf, satellite_records  # noqa: F401
from .magnetosphere import MagnetosphericModel  # noqa: F401
from .fitting import _FIT_ROWS, _SPHERICAL, FitResult, CoefficientCovariance, _fit_options, _engine_data, _engine_options, _fit_records, _select, _fit_result, _join_records, fit, _python_spelling  # noqa: F401
from ._fit_errors import _scale_errors  # noqa: F401

__all__ = ["OutsideSpanError", "EARTH_RADIUS_KM", "CORE_RADIUS_KM", "DEFAULT_MODEL", "models", "ELEMENTS", "Model", "GaussCoefficients", "mjd2000", "dyear_to_mjd", "mjd_to_dyear", "elements", "power_spectrum", "to_mjd2000", "synth_values", "design_gauss", "fit", "FitResult", "read_iaga2002", "read_mseed", "read_imagcdf", "read_cdf", "write_cdf", "satellite_records", "MagnetosphericModel"]
