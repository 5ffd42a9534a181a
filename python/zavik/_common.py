"""Constants and argument checks shared by the package's modules."""

import math as _math
import os as _os

import numpy as _np

from . import _zavik


_HERE = _os.path.dirname(_os.path.abspath(__file__))


_INT_MAX = 2**31 - 1


EARTH_RADIUS_KM = _zavik.EARTH_RADIUS_KM  # the reference radius of SHC files, km


CORE_RADIUS_KM = _zavik.CORE_RADIUS_KM  # the radius of the Earth's core, km


# ChaosMagPy's extrapolation modes (and bools) as the engine's numbers.
_EXTRAPOLATION = {"off": 0, "spline": 1, "constant": 2, "linear": 3, "quadratic": 4, "cubic": 5}


def _extrapolation(mode):
    if mode is None or mode is False:
        return 0
    if mode is True:
        return 1
    if isinstance(mode, str) and mode in _EXTRAPOLATION:
        return _EXTRAPOLATION[mode]
    raise ValueError(f"extrapolate: {mode!r} is not one of 'off', 'spline', 'constant', 'linear', 'quadratic', "
                     f"'cubic', None, True or False")


# The models the package ships, found by name as the command finds its own.
_MODELS_FOLDER = _os.path.join(_HERE, "data", "models")

# The toolkit's default model, a name of the catalogue.
DEFAULT_MODEL = "igrf14"


def _default_model_path():
    env = _os.environ.get("ZAVIK_MODEL")
    if env:
        return env
    return DEFAULT_MODEL


def models():
    """The catalogue of models by name.

    Returns
    -------
    pandas.DataFrame
        One row per model, sorted by name: name, kind (main field, core,
        lithosphere), nmin, nmax, start and end (calendar decimal years,
        each rounded inward to 1e-8 so that it lies inside the span, as
        the zavik command prints them; NaN for a static model), folder (where its
        entry was found: your model folder, ZAVIK_MODEL_PATH's, or the
        package's), description, source, licence.
    """
    import pandas as pd

    rows = _zavik.catalogue(installed=[_MODELS_FOLDER])
    columns = ["name", "kind", "nmin", "nmax", "start", "end", "folder", "description", "source", "licence"]
    return pd.DataFrame([{c: r.get(c) for c in columns} for r in rows], columns=columns)


def _whole_value(name, value, lo=None, hi=None):
    """value as an int when it is a whole number in lo..hi, else ValueError
    naming the argument."""
    try:
        f = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: {value!r} is not a whole number") from None
    if not (_math.isfinite(f) and f == _math.floor(f)):
        raise ValueError(f"{name}: {value!r} is not a whole number")
    if (lo is not None and f < lo) or (hi is not None and f > hi):
        span = f"from {lo} up" if hi is None else f"from {lo} to {hi}"
        raise ValueError(f"{name}: {value!r} is not a whole number {span}")
    return int(f)


def _refuse_first(name, bad, a, reason, offset=0):
    """ValueError naming the first element of a where bad holds, by its
    index (a tuple for arrays of more than one dimension; offset added for
    a block of a larger array): "theta: nan at index 250001 is not a
    finite number"."""
    bad = _np.asarray(bad)
    flat = int(_np.argmax(bad.ravel()))
    a = _np.broadcast_to(_np.asarray(a), bad.shape)
    value = a.ravel()[flat]
    if bad.ndim > 1:
        index = tuple(int(i) for i in _np.unravel_index(flat, bad.shape))
        if offset:
            index = (index[0] + offset,) + index[1:]
    else:
        index = flat + offset
    raise ValueError(f"{name}: {float(value)!r} at index {index} {reason}")


def _finite(name, a, offset=0):
    """ValueError naming the first value of a that is not a finite number."""
    a = _np.asarray(a)
    ok = _np.isfinite(a)
    if not _np.all(ok):
        _refuse_first(name, ~ok, a.astype(float), "is not a finite number", offset)


def _check_places(r, th, offset=0):
    """ValueError naming the first radius not above 0 km or co-latitude
    outside 0 to 180 degrees."""
    r, th = _np.asarray(r), _np.asarray(th)
    if _np.any(r <= 0):
        _refuse_first("radius", r <= 0, r, "is not above 0 km", offset)
    if _np.any((th < 0) | (th > 180)):
        _refuse_first("theta", (th < 0) | (th > 180), th, "is a co-latitude outside 0 to 180 degrees", offset)


def _broadcast(**arrays):
    try:
        return _np.broadcast_arrays(*arrays.values())
    except ValueError as e:
        shapes = ", ".join(f"{k} {_np.shape(v)}" for k, v in arrays.items())
        raise ValueError(f"shapes do not broadcast: {shapes}") from e


def _write_whole(path, text, suffix):
    """Writes text to path so that the file appears whole or not at all: a
    temporary file beside it, renamed over it once written."""
    import tempfile
    folder = _os.path.dirname(_os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".zavik-", suffix=suffix, dir=folder)
    try:
        with _os.fdopen(fd, "w") as f:
            f.write(text)
        _os.replace(temporary, path)
    except BaseException:
        try:
            _os.unlink(temporary)
        except OSError:
            pass
        raise
