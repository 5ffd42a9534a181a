"""The magnetospheric field of Swarm's MMA_SHA_2C product and of CHAOS's
magnetospheric part, from their CDF files."""

import numpy as np

from . import _zavik
from ._common import _MODELS_FOLDER, _broadcast
from .observatory import _path_argument

_SOURCES = {"internal": 0, "external": 1, "all": 2}


class MagnetosphericModel:
    """A magnetospheric model: time series of the external and the induced
    internal Gauss coefficients (degrees 1 to 3) in the centred-dipole
    frame whose north pole is at 80.08 N, 287.78 E (IGRF-11 at 2010.0),
    each coefficient linear in time between its nodes.

    Parameters
    ----------
    path : str or os.PathLike
        Swarm's MMA_SHA_2C file or CHAOS's magnetospheric CDF file, or the
        catalogue name such a file is installed under
        (``zavik models install FILE.cdf --name NAME``).

    Attributes
    ----------
    start, end : float
        The span where every series has nodes, MJD2000 days (UTC).

    Raises
    ------
    ValueError
        A file that is not such a CDF, and MMA_SHA_2F (whose
        solar-magnetic half is not evaluated).
    """

    def __init__(self, path):
        self._core = _zavik.MagnetosphericCore(_path_argument(path, "path"), [_MODELS_FOLDER])
        self.start, self.end = self._core.start, self._core.end

    def __repr__(self):
        return f"MagnetosphericModel({self._core.source!r})"

    def synth_values(self, time, radius, theta, phi, *, source="all"):
        """The field at geocentric places and times.

        Parameters
        ----------
        time : array_like
            MJD2000 days (UTC), within [start, end].
        radius : array_like
            Distance from the Earth's centre, km (above 0).
        theta, phi : array_like
            Geocentric co-latitude and longitude, degrees.
        source : {"all", "internal", "external"}, keyword-only
            The external potential's field, the induced internal one's, or
            their sum (ChaosMagPy's keyword).

        Returns
        -------
        B_radius, B_theta, B_phi : ndarray
            nT, of the arguments' broadcast shape.

        Raises
        ------
        OutsideSpanError
            A time outside the model's span.
        ValueError
            An unknown source, a radius not above 0.
        """
        if source not in _SOURCES:
            raise ValueError(f"source must be 'all', 'internal' or 'external', not {source!r}")
        t, r, th, ph = _broadcast(time=np.asarray(time, float), radius=np.asarray(radius, float),
                                  theta=np.asarray(theta, float), phi=np.asarray(phi, float))
        shape = t.shape
        x, y, z = self._core.field(t.ravel(), r.ravel(), th.ravel(), ph.ravel(), _SOURCES[source])
        return (-z).reshape(shape), (-x).reshape(shape), y.reshape(shape)
