"""Times: MJD2000 days from dates, decimal years, datetimes and text, and
back (numpy.datetime64), as the toolkit reads and writes them."""

import datetime as _datetime

import numpy as _np

from . import _zavik
from ._common import _whole_value  # noqa: F401


def mjd2000(year, month=1, day=1, hour=0, minute=0, second=0):
    """MJD2000 day (days since 2000-01-01 00:00) of a calendar date and time
    of day (UTC, no leap seconds). Array-like arguments broadcast. Dates
    that do not exist (2001-02-30), hours past 23, minutes past 59 and
    seconds from 60 up raise ValueError, as the text forms do."""
    y, mo, d, h, mi, s = _np.broadcast_arrays(*[_np.asarray(v) for v in (year, month, day, hour, minute, second)])
    out = _np.empty(y.shape, dtype=float)
    for idx in _np.ndindex(y.shape):
        yy = _whole_value("year", y[idx], 0, 9999)
        mm = _whole_value("month", mo[idx], 1, 12)
        dd = _whole_value("day", d[idx])
        if not 1 <= dd <= _zavik.days_in_month(yy, mm):
            raise ValueError(f"day: {dd} is not a day of {yy:04d}-{mm:02d}")
        hh = _whole_value("hour", h[idx], 0, 23)
        mi_ = _whole_value("minute", mi[idx], 0, 59)
        ss = float(s[idx])
        if not 0.0 <= ss < 60.0:
            raise ValueError(f"second: {s[idx]!r} is not from 0 to below 60")
        out[idx] = _zavik.date_mjd(yy, mm, dd) + (hh * 3600.0 + mi_ * 60.0 + ss) / 86400.0
    return out[()] if out.ndim == 0 else out


def dyear_to_mjd(time, leap_year=None):
    """MJD2000 days of decimal years. leap_year None or True (ChaosMagPy's
    default): calendar years, the year's fraction of its own 365 or 366
    days, the year being the floor of the decimal year (as the zavik
    command reads decimal years); False: years of 365.25 days, MJD2000 =
    (year - 2000) * 365.25 (the convention of SHC files)."""
    t = _np.asarray(time, dtype=float)
    if leap_year is None or leap_year:
        out = _zavik.calendar_year_to_mjd(_np.ascontiguousarray(t.ravel())).reshape(t.shape)
    else:
        out = (t - 2000.0) * 365.25
    return out[()] if out.ndim == 0 else out


def mjd_to_dyear(time, leap_year=None):
    """Decimal years of MJD2000 days; the inverse of dyear_to_mjd, with the
    same default (calendar years)."""
    t = _np.asarray(time, dtype=float)
    if leap_year is None or leap_year:
        out = _zavik.mjd_to_calendar_year(_np.ascontiguousarray(t.ravel())).reshape(t.shape)
    else:
        out = 2000.0 + t / 365.25
    return out[()] if out.ndim == 0 else out


def to_mjd2000(time):
    """MJD2000 days of times given as numbers (MJD2000 days already),
    numpy.datetime64 values or arrays, datetime.datetime or datetime.date
    objects (naive ones read as UTC), or ISO text ("2007-07-02T12:00")."""
    if isinstance(time, str):
        return _zavik.parse_time(time)
    if isinstance(time, _datetime.datetime):
        if time.tzinfo is not None:
            time = time.astimezone(_datetime.timezone.utc).replace(tzinfo=None)
        return _np.float64((_np.datetime64(time, "us") - _np.datetime64("2000-01-01T00:00", "us")) / _np.timedelta64(1, "D"))
    if isinstance(time, _datetime.date):
        return _np.float64((_np.datetime64(time, "D") - _np.datetime64("2000-01-01", "D")) / _np.timedelta64(1, "D"))
    if time is None:
        raise ValueError("time: None is not a time")
    a = _np.asarray(time)
    if _np.issubdtype(a.dtype, _np.datetime64):
        return (a - _np.datetime64("2000-01-01T00:00", "ns")) / _np.timedelta64(1, "D")
    if a.dtype == object or a.dtype.kind in "US":
        def one(v):
            if v is None or isinstance(v, (list, tuple, _np.ndarray)):
                raise ValueError(f"time: {v!r} is not a time")
            return float(to_mjd2000(v.decode() if isinstance(v, bytes) else v))
        return _np.vectorize(one, otypes=[float])(a) if a.size else a.astype(float)
    try:
        return a.astype(float)
    except (TypeError, ValueError):
        raise ValueError(f"time: values of type {a.dtype} are not times") from None


_EPOCH = _np.datetime64("2000-01-01T00:00:00.000", "ms")


def _mjd_datetime(mjd):
    return _EPOCH + _np.round(_np.asarray(mjd, dtype=float) * 86400000.0).astype("timedelta64[ms]")


def _dataset_mjd(ds):
    return (ds["time"].values.astype("datetime64[ms]") - _EPOCH) / _np.timedelta64(1, "D")
