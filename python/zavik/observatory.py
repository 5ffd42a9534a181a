"""Observatory data: IAGA-2002 files as xarray Datasets, the frame of a
station's reported set (its declination baseline), and the records of a
station as a fit takes them."""

import os as _os

import numpy as _np

from . import _zavik
from ._common import _write_whole
from .times import _dataset_mjd, _mjd_datetime  # noqa: F401


_MEAN_NAMES = {"hour": "hourly", "day": "daily", "month": "monthly", "year": "annual"}


def _run_dataset(times, observed, model, residual, counts, left, left_by, gaussian, given, attrs, sv, mean):
    """The Dataset of an observatory run (Model.residuals): observed, model and
    residual values of each component the file gives, with the counts of
    means, or the secular variation."""
    names = _zavik.observatory_names()
    import xarray as xr
    data = {}
    if sv:
        for k, name in enumerate("XYZ"):
            if not given[k]:
                continue
            data["d" + name] = ("time", observed[:, k], {"units": "nT/yr", "long_name": f"observed d{name}/dt"})
            data["d" + name + "_model"] = ("time", model[:, k], {"units": "nT/yr", "long_name": f"model d{name}/dt"})
            data["d" + name + "_res"] = ("time", residual[:, k],
                                         {"units": "nT/yr", "long_name": f"d{name}/dt observed minus model"})
        attrs["means_left_out"] = int(left)
        attrs["sv"] = "annual differences of monthly means"
        return xr.Dataset(data, coords={"time": _mjd_datetime(times)}, attrs=attrs)
    if gaussian:
        attrs["filter"] = ("one-minute values by INTERMAGNET's Gaussian filter" +
                           ("" if mean == "minute" else f", then their {_MEAN_NAMES.get(mean, mean)} means"))
    if mean is not None:
        attrs["means_left_out"] = int(left)
        attrs["means_left_out_by_component"] = {n: int(left_by[k]) for k, n in enumerate(names) if given[k]}
        attrs["mean"] = str(mean)
    for k, name in enumerate(names):
        if not given[k]:
            continue
        unit = "degrees" if name == "D" else "nT"
        data[name] = ("time", observed[:, k], {"units": unit, "long_name": f"observed {name}"})
        data[name + "_model"] = ("time", model[:, k], {"units": unit, "long_name": f"model {name}"})
        data[name + "_res"] = ("time", residual[:, k], {"units": unit, "long_name": f"{name} observed minus model"})
        if mean is not None:
            data[name + "_n"] = ("time", counts[:, k], {"long_name": f"values of {name} in the mean"})
    return xr.Dataset(data, coords={"time": _mjd_datetime(times)}, attrs=attrs)


def _station_set(ds, name, declination_base, stacklevel):
    """A Dataset of read_iaga2002 in its frame: the frame's arguments, which
    of X Y Z F H D it gives, its MJD2000 times and its value columns (one
    per reported component, NaN where the Dataset lacks one). A warning
    when a relative declination has no baseline; ValueError for a set that
    is not geographic."""
    _observatory_dataset(ds, name)
    a = ds.attrs
    components = list(a["components"])
    frame = _frame_of(a, declination_base)
    given, geographic, why = _zavik.observatory_provides(*frame)
    if why:
        import warnings
        warnings.warn(f"{a.get('station', '?')}: {why}", stacklevel=stacklevel)
    if not geographic:
        raise ValueError(f"{a.get('station', '?')}: the components {''.join(c for c in components if c != 'NUL')} "
                         f"(orientation {a.get('orientation', '?')!r}) are not geographic: "
                         "X, Y, Z need XYZ, HDZ, HEZ or DHI")
    mjd = _dataset_mjd(ds)
    values = _np.ascontiguousarray(_np.stack([ds[c].values if c in ds else _np.full(mjd.size, _np.nan)
                                              for c in components], axis=1))
    return frame, given, mjd, values


def _observatory_records(datasets, rates=(), declination_base=None, span=(-_np.inf, _np.inf)):
    """Observatory Datasets (read_iaga2002) as the fit's records, as zavik
    fit reads IAGA-2002 files: X, Y, Z at the station in its geodetic frame,
    F, a station index each; then the secular variation of Datasets from
    Model.residuals(ds, sv=True), marked as rates, with no station (no
    bias). Records outside span (MJD2000 days) are skipped. Returns the
    records (a dict of arrays), the station names and the counts skipped
    (outside the span) and empty (no value)."""
    stations, sv = [], []
    for ds in datasets:
        frame, given, mjd, values = _station_set(ds, "observatories", declination_base, stacklevel=4)
        a = ds.attrs
        stations.append((str(a["station"]), *_station_place(a), *frame, _np.ascontiguousarray(mjd, dtype=float),
                         values))
    for ds in rates:
        a = getattr(ds, "attrs", None)
        if not isinstance(a, dict) or "sv" not in a:
            raise TypeError(f"sv: Datasets of Model.residuals(ds, sv=True), not {type(ds).__name__}")
        mjd = _np.ascontiguousarray(_dataset_mjd(ds), dtype=float)
        nan = _np.full(mjd.size, _np.nan)
        dx, dy, dz = (_np.ascontiguousarray(ds[v].values, dtype=float) if v in ds else nan for v in ("dX", "dY", "dZ"))
        sv.append((str(a.get("station", "-")), *_station_place(a), mjd, dx, dy, dz))
    records, names, skipped, empty = _zavik.fit_station_records(stations=stations, rates=sv, t0=float(span[0]),
                                                                 t1=float(span[1]))
    return records, names, skipped, empty


_UNITS = {"D": "degrees", "NUL": None}


def _path_argument(path, name):
    """A file path given as str or os.PathLike (of str), else TypeError
    naming the argument."""
    if isinstance(path, _os.PathLike):
        path = _os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(f"{name}: a path as str or os.PathLike, not {type(path).__name__}")
    return path


def _frame_of(attrs, declination_base):
    """The arguments that name a file's set in its frame: components, data
    type, comments and the declination baseline (NaN: the file's own)."""
    base = _np.nan if declination_base is None else float(declination_base)
    if declination_base is not None and not -180.0 <= base <= 360.0:
        raise ValueError("declination_base: not a declination in -180 to 360 degrees")
    comments = attrs.get("comments", "")
    comments = comments.split("\n") if isinstance(comments, str) else list(comments)
    return list(attrs["components"]), str(attrs.get("data_type", "")), comments, base


def _observatory_dataset(ds, name):
    """TypeError naming the argument unless ds is a Dataset of read_iaga2002."""
    attrs = getattr(ds, "attrs", None)
    if not isinstance(attrs, dict) or "components" not in attrs or not hasattr(ds, "data_vars"):
        raise TypeError(f"{name}: an xarray.Dataset of zavik.read_iaga2002, not {type(ds).__name__}")


def _station_place(attrs):
    """The station's geodetic latitude, longitude (degrees) and height (km,
    its elevation) from a Dataset's attributes; ValueError naming what the
    file's header did not give."""
    missing = [label for key, label in (("latitude", "Geodetic Latitude"), ("longitude", "Geodetic Longitude"),
                                        ("elevation", "Elevation")) if not _np.isfinite(float(attrs.get(key, _np.nan)))]
    if missing:
        raise ValueError(f"{attrs.get('station', '?')}: the header gives no {', '.join(missing)} of the station, "
                         "which the model's field there needs")
    return float(attrs["latitude"]), float(attrs["longitude"]), float(attrs["elevation"]) / 1000.0


def read_iaga2002(path_or_paths, *, station_coords=None):
    """IAGA-2002 observatory files as an xarray.Dataset.

    Parameters
    ----------
    path_or_paths : str, os.PathLike or list of them
        One file, or several of one station in time order (joined in the
        order given); plain or compressed by gzip.
    station_coords : tuple of float, optional
        (latitude, longitude, elevation): the station's geodetic latitude
        (-90..90), east longitude (degrees) and elevation (m), replacing
        the files' (for files that give none, or give them wrong), as
        zavik residuals --station-coords does.

    Returns
    -------
    xarray.Dataset
        time (datetime64), the reported components as variables (nT; D and
        I in degrees, from the file's minutes of arc; missing and
        not-recorded values NaN), and the header in the attributes: station
        (IAGA code), station_name, latitude, longitude (geodetic, degrees
        east), elevation (m; NaN where the header lacks a coordinate),
        reported, orientation, data_type, interval_type, interval_s,
        source, comments, components, files.

    Raises
    ------
    ValueError
        A record or header the format does not allow (named by file and
        line), times that do not increase strictly from record to record
        and file to file, a file given twice, one station at two places.
    TypeError
        An argument that is not a path or a list of paths.
    """
    return _read_files(path_or_paths, station_coords=station_coords)


def read_imagcdf(path_or_paths, *, station_coords=None):
    """ImagCDF observatory files (INTERMAGNET's CDF format) as an
    xarray.Dataset, as read_iaga2002 gives one.

    Parameters
    ----------
    path_or_paths : str, os.PathLike or list of them
        One file, or several of one station in time order.
    station_coords : tuple of float, optional
        (latitude, longitude, elevation), replacing the files' Latitude,
        Longitude and Elevation.

    Returns
    -------
    xarray.Dataset
        As read_iaga2002's: time (the vector elements' sample times, UTC),
        the recorded elements (nT; D and I in degrees; FILLVAL values NaN;
        S, the independent scalar intensity, as F) and the header in the
        attributes (station from IagaCode, station_name from
        ObservatoryName, latitude, longitude, elevation, data_type from
        PublicationLevel, interval_s from the times).

    Raises
    ------
    ValueError
        A file that is not a sound CDF, or not ImagCDF (no GeomagneticField
        variables), or whose element and time variables disagree.
    TypeError
        An argument that is not a path or a list of paths.
    """
    return _read_files(path_or_paths, station_coords=station_coords)


def read_mseed(path_or_paths, *, channels=None, station_coords=None, data_type=None):
    """miniSEED observatory files as an xarray.Dataset, as read_iaga2002 gives one.

    Parameters
    ----------
    path_or_paths : str, os.PathLike or list of them
        One file, or several of one station in time order.
    channels : str or dict, optional
        The components of the channels ("U=X,V=Y,W=Z", or {"U": "X", ...});
        default: each channel's last letter (its orientation code).
    station_coords : tuple of float, optional
        (latitude, longitude, elevation): miniSEED carries no station place.
    data_type : str, optional
        The data's type (default "variation").

    Returns
    -------
    xarray.Dataset
        As read_iaga2002's: time, the components (nT; gaps NaN) and the
        header in the attributes (the station code, interval_s the sample
        period).

    Raises
    ------
    ValueError
        A record cut short or not a data record (named by its byte offset),
        records of a channel that overlap and disagree, channels of two
        stations or rates, a mapping naming a channel the file has not.
    """
    if isinstance(channels, dict):
        channels = ",".join(f"{k}={v}" for k, v in channels.items())
    return _read_files(path_or_paths, station_coords=station_coords, channels=channels or "",
                       data_type=data_type or "")


def _read_files(path_or_paths, *, station_coords=None, channels="", data_type=""):
    if isinstance(path_or_paths, (str, bytes, _os.PathLike)):
        paths = [path_or_paths]
    else:
        try:
            paths = list(path_or_paths)
        except TypeError:
            raise TypeError(f"path_or_paths: a path or a list of paths, not {type(path_or_paths).__name__}") from None
    if not paths:
        raise ValueError("no files to read")
    parts = _zavik.read_iaga2002([_path_argument(p, "path_or_paths") for p in paths], channels=channels,
                                 data_type=data_type)
    first = parts[0]
    for p, path in zip(parts[1:], paths[1:]):
        if p["iaga_code"] != first["iaga_code"]:
            raise ValueError(f"{_os.fspath(path)}: station {p['iaga_code']!r}, not {first['iaga_code']!r}: "
                             "read the files of one station at a time")
        if list(p["components"]) != list(first["components"]):
            raise ValueError(f"{_os.fspath(path)}: components {''.join(p['components'])}, not "
                             f"{''.join(first['components'])}")
    mjd = _np.concatenate([p["mjd"] for p in parts])
    values = _np.concatenate([p["values"] for p in parts], axis=0)
    import xarray as xr
    data = {}
    for k, c in enumerate(first["components"]):
        if c == "NUL" or c in data:
            continue
        unit = _UNITS.get(c, "nT")
        data[c] = ("time", values[:, k], {"units": unit, "long_name": f"{first['iaga_code']} {c}"})
    if station_coords is not None:
        try:
            la, lo, el = (float(v) for v in station_coords)
        except (TypeError, ValueError):
            raise TypeError("station_coords: (latitude, longitude, elevation) as numbers") from None
        if not (-90.0 <= la <= 90.0 and -360.0 <= lo <= 360.0 and abs(el) <= 1e5):
            raise ValueError("station_coords: latitude in -90..90, longitude in -360..360 and elevation within 100 km")
        first = dict(first, latitude=la, longitude=lo, elevation=el,
                     comments=list(first["comments"]) + [f"Station position given by the user ({la!r}, {lo!r}, {el!r} m)."])
    attrs = {"station": first["iaga_code"], "station_name": first["station_name"], "latitude": first["latitude"],
             "longitude": first["longitude"], "elevation": first["elevation"], "reported": first["reported"],
             "orientation": first["orientation"], "sampling": first["sampling"], "data_type": first["data_type"],
             "interval_type": first["interval_type"], "interval_s": first["interval_s"], "source": first["source"],
             "comments": "\n".join(first["comments"]), "components": list(first["components"]),
             "files": [_os.fspath(p) for p in paths]}
    return xr.Dataset(data, coords={"time": _mjd_datetime(mjd)}, attrs=attrs)


def _header_arguments(ds):
    a = ds.attrs
    comments = a.get("comments", "")
    comments = [c for c in comments.split("\n")] if isinstance(comments, str) and comments else list(comments or [])
    return dict(station=str(a.get("station", "")), station_name=str(a.get("station_name", "")),
                source=str(a.get("source", "")), latitude=float(a.get("latitude", _np.nan)),
                longitude=float(a.get("longitude", _np.nan)), elevation=float(a.get("elevation", _np.nan)),
                reported=str(a.get("reported", "")), orientation=str(a.get("orientation", "")),
                sampling=str(a.get("sampling", "")), data_type=str(a.get("data_type", "")), comments=comments,
                components=list(a["components"]))


def _columns(ds):
    mjd = _np.ascontiguousarray(_dataset_mjd(ds), dtype=float)
    values = _np.ascontiguousarray(_np.stack([ds[c].values if c in ds else _np.full(mjd.size, _np.nan)
                                              for c in ds.attrs["components"]], axis=1), dtype=float)
    return mjd, values


def filter(ds, to="minute", *, from_=None, sample_centre=-0.5, filter=None, rates=False):
    """An observatory product of a Dataset of read_iaga2002, as zavik observatory filter makes it.

    Parameters
    ----------
    ds : xarray.Dataset
        One station's records (one-second or one-minute values), from
        read_iaga2002 (several days in sequence: the filter's window reaches
        across their boundaries).
    to : {"second", "minute", "hour", "day"}
        One-second values of 10 Hz samples by USGS's filter (a
        Blackman-windowed sinc of 123 taps, cutoff 0.25 Hz); minute values
        by INTERMAGNET's Gaussian filter (91 weights, sigma
        15.8734 s, a value needing 90% of its window, weights renormalised
        over the seconds present); hourly and daily boxcar means of the
        minutes (90% needed), stamped at their centroid (HH:29:30,
        11:59:30). From one-second values, hours and days are made by way
        of minutes.
    from_ : {None, "tenth", "second", "minute"}, optional
        The records' interval (default: their own spacing).
    sample_centre : float, optional
        Where a one-second value lies relative to its stamp (s): -0.5, the
        default, as the published minute products make them; 0 centres it.
    filter : str or os.PathLike, optional
        A custom filter's JSON file ("window": an odd number of taps summing
        to 1; optional "sample_period_s", "output_period_s", else the
        records' and `to`'s), in place of the built-in steps.
    rates : bool, optional
        First differences of the product (dB/dt: nT/s; nT/min for minutes).

    Returns
    -------
    xarray.Dataset
        The product, with the attributes of ds (interval_type and
        interval_s the product's, the comments saying how it was made);
        to_iaga2002 writes it.
    """
    _observatory_dataset(ds, "ds")
    mjd, values = _columns(ds)
    t, v, interval_type, comments, period = _zavik.observatory_product(
        **_header_arguments(ds), mjd=mjd, values=values, to=str(to), from_=from_, sample_centre=float(sample_centre),
        filter_path="" if filter is None else _path_argument(filter, "filter"), rates=bool(rates))
    import xarray as xr
    data = {name: ("time", v[:, k], dict(ds[name].attrs)) for k, name in enumerate(ds.attrs["components"])
            if name in ds}
    attrs = dict(ds.attrs)
    attrs["interval_type"] = interval_type
    attrs["interval_s"] = float(period)
    old = attrs.get("comments", "")
    attrs["comments"] = "\n".join(([old] if old else []) + list(comments))
    return xr.Dataset(data, coords={"time": _mjd_datetime(t)}, attrs=attrs)


def to_iaga2002(ds, path):
    """Writes a Dataset (of read_iaga2002, or of filter) as an IAGA-2002 file.

    Parameters
    ----------
    ds : xarray.Dataset
    path : str or os.PathLike
        The file; it appears whole or not at all.

    Notes
    -----
    The header in the format's order and widths, the comments kept, the
    records in the format's widths (99999.00 for missing values, D and I
    in minutes of arc); read_iaga2002 of the file gives the Dataset back
    (to the format's 0.01).
    """
    _observatory_dataset(ds, "ds")
    path = _path_argument(path, "path")
    mjd, values = _columns(ds)
    text = _zavik.iaga2002_text(**_header_arguments(ds), interval_type=str(ds.attrs.get("interval_type", "")),
                                mjd=mjd, values=values)
    _write_whole(path, text, ".iaga")
