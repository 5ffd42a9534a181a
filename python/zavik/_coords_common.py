"""What zavik.coords and its base-vector module share: the model named by
a caller, records broadcast together, and the use of the QD tables."""

import numpy as _np

from ._common import _broadcast, _finite
from .model import Model
from .times import to_mjd2000


def _model(model):
    if model is None:
        return Model()
    return model if isinstance(model, Model) else Model(model)


def _records(time, lat, lon, height):
    t, la, lo, h = _broadcast(time=to_mjd2000(time), lat=lat, lon=lon, height=height)
    for name, a in (("time", t), ("lat", la), ("lon", lo), ("height", h)):
        _finite(name, a)
    shape = t.shape
    flat = [_np.ascontiguousarray(a, dtype=float).ravel() for a in (t, la, lo, h)]
    return shape, flat


def _tables(exact):
    # Tables of the mapping where they cost less than tracing (None), never
    # (True), or wherever they serve (False).
    return "cheaper" if exact is None else ("never" if exact else "always")
