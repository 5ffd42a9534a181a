"""CDF files (NASA's Common Data Format) as xarray Datasets, read and written
by the toolkit's own reader and writer (no CDF library needed).
"""

import os
import warnings

import numpy as np

from . import _zavik
from .observatory import _path_argument

# CDF type codes of the writer.
_CDF_TYPES = {
    "int8": 1, "int16": 2, "int32": 4, "int64": 8, "uint8": 11, "uint16": 12, "uint32": 14,
    "float32": 44, "float64": 45,
}
_TT2000, _EPOCH, _CHAR = 33, 31, 51
_TIME_TYPES = ("CDF_EPOCH", "CDF_EPOCH16", "CDF_TIME_TT2000")


def _record_dim(var, times, n_records, first):
    """The name of a record-varying variable's first dimension."""
    depend = var["attrs"].get("DEPEND_0")
    if isinstance(depend, str) and depend.strip():
        return depend.strip()
    if var["type"] in _TIME_TYPES and var["data"].ndim == 1:
        return var["name"]
    # No DEPEND_0: the one time variable of the same length, else "record".
    # "record" for the first such length, "<name>_record" for others.
    same = [t for t, n in times.items() if n == n_records]
    if len(same) == 1:
        return same[0]
    first.setdefault("record", n_records)
    return "record" if first["record"] == n_records else f"{var['name']}_record"


def _decoded(data):
    """Text values (bytes of fixed length) as str, trailing blanks and NULs kept off."""
    out = np.char.decode(np.char.rstrip(data, b"\x00"), "latin-1")
    return out.astype(object) if out.ndim else str(out)


def _scalar(value):
    """A NumPy number as Python's (times stay datetime64); lists item by item."""
    if isinstance(value, list):
        return [_scalar(v) for v in value]
    return value.item() if isinstance(value, np.number) else value


def read_cdf(path):
    """A CDF file as an xarray.Dataset.

    Parameters
    ----------
    path : str or os.PathLike
        A single-file CDF, version 2.6 to 3.x, of either byte order,
        uncompressed or compressed by GZIP (as a whole or a variable at a
        time).

    Returns
    -------
    xarray.Dataset
        Every variable by its name, record-varying ones along the dimension
        named by their DEPEND_0 attribute (else the file's one time variable
        of their length, else "record"), further dimensions named
        "<name>_dim1", ...; variables that vary by no record without it.
        Time variables (CDF_EPOCH, CDF_EPOCH16, CDF_TIME_TT2000) are
        datetime64[ns] in UTC (TT2000 through the table of leap seconds;
        fill values NaT). Text is str. Floating-point values equal to the
        variable's FILLVAL are NaN. The variables' attributes are in their
        ``attrs``; the file's global attributes in the Dataset's ``attrs``,
        a single entry as its value, several as a list.

    Raises
    ------
    ValueError
        A file that is not a CDF, or not a sound one (the byte at fault
        named), or that uses what is not read (a multi-file CDF, VAX
        floating point, RLE or Huffman compression).

    Warns
    -----
    UserWarning
        TT2000 times after the table of leap seconds is known to hold.
    """
    import xarray as xr

    raw = _zavik.read_cdf(_path_argument(path, "path"))
    if raw["beyond_leap_seconds"]:
        warnings.warn(f"{os.fspath(path)}: TT2000 times after the leap seconds are known "
                      f"({raw['leap_seconds']}); converted with the last offset", stacklevel=2)
    # The 1-D time variables' lengths, and the length named "record".
    times = {v["name"]: v["data"].shape[0] for v in raw["variables"]
             if v["type"] in _TIME_TYPES and v["record_varies"] and v["unix_ns"].ndim == 1}
    data_vars, first = {}, {}
    for v in raw["variables"]:
        data = v["data"]
        if v["type"] in _TIME_TYPES:
            data = v["unix_ns"].view("datetime64[ns]")
        elif data.dtype.kind == "S":
            data = _decoded(data)
        elif data.dtype.kind == "f":
            fill = v["attrs"].get("FILLVAL")
            if fill is not None and np.ndim(fill) == 0:
                try:
                    fill = float(fill)
                except (TypeError, ValueError):
                    fill = None
                if fill is not None and not np.isnan(fill) and np.any(data == fill):
                    data = np.where(data == fill, np.nan, data)
        dims = []
        if v["record_varies"]:
            dims.append(_record_dim(v, times, np.shape(data)[0], first))
        rank = np.ndim(data) - len(dims)
        dims += [f"{v['name']}_dim{k + 1}" for k in range(rank)]
        attrs = {k: _scalar(a) for k, a in v["attrs"].items()}
        data_vars[v["name"]] = xr.Variable(dims, data, attrs=attrs)
    ds = xr.Dataset()
    for name, var in data_vars.items():
        if name in var.dims and var.ndim == 1:
            ds = ds.assign_coords({name: var})
    for name, var in data_vars.items():
        if name not in ds.coords:
            ds[name] = var
    ds.attrs = {k: (e[0] if len(e) == 1 else list(e)) for k, e in raw["globals"].items()}
    ds.attrs = {k: _scalar(a) for k, a in ds.attrs.items()}
    return ds


def _entry(value):
    """(type code, elements, bytes) of an attribute entry or a variable's values."""
    if isinstance(value, str):
        text = value.encode("utf-8") or b" "
        return (_CHAR, len(text), text)
    a = np.asarray(value)
    if a.dtype.kind == "M":
        ns = a.astype("datetime64[ns]").astype(np.int64).ravel()
        return (_TT2000, 1, _zavik.cdf_tt2000_of_unix_ns(ns).tobytes())
    if a.dtype.kind == "b":
        a = a.astype(np.int8)
    if a.dtype.kind in "US" or a.dtype == object:
        texts = [str(t).encode("utf-8") if not isinstance(t, bytes) else t for t in a.ravel()]
        width = max([1] + [len(t) for t in texts])
        # Shorter texts padded by NULs, which the reader takes off again.
        return (_CHAR, width, b"".join(t.ljust(width, b"\x00") for t in texts))
    key = a.dtype.newbyteorder("=").name
    if key not in _CDF_TYPES:
        raise TypeError(f"values of type {a.dtype} have no CDF type")
    return (_CDF_TYPES[key], 1, np.ascontiguousarray(a, dtype=a.dtype.newbyteorder("<")).tobytes())


def write_cdf(ds, path, *, compress=True, level=6, record_dim=None):
    """Writes an xarray.Dataset as a CDF file (version 3, zVariables).

    Parameters
    ----------
    ds : xarray.Dataset
        Its coordinates and data variables become zVariables of their names
        (numbers of their type, datetime64 as CDF_TIME_TT2000 in UTC
        through the table of leap seconds, str as CDF_CHAR of the longest
        text's length); their ``attrs`` the variables' attributes (str as
        text, numbers as numbers, datetime64 as TT2000) and the Dataset's
        ``attrs`` the global ones (a list: one entry each).
    path : str or os.PathLike
        The file written; a file there is replaced only once the new one is
        whole.
    compress : bool, keyword-only
        Each variable compressed by GZIP (default), or stored as it is.
    level : int, keyword-only
        GZIP's level, 1 (fast) to 9 (small).
    record_dim : str, optional, keyword-only
        The dimension along which records run: variables whose first
        dimension it is vary by record and get it as DEPEND_0 (when it is a
        coordinate); others are written as one record. Default: the first
        dimension of the first datetime64 coordinate, else of the first
        variable.

    Raises
    ------
    ValueError
        Names empty or longer than 255 characters, a level outside 1-9.
    TypeError
        Values of a type CDF has none for (complex numbers, say).
    """
    if not 1 <= int(level) <= 9:
        raise ValueError(f"level must be 1 to 9, not {level}")
    variables = list(ds.coords.values()) + list(ds.data_vars.values())
    if record_dim is None:
        stamped = [v for v in ds.coords.values() if v.dtype.kind == "M" and v.ndim >= 1]
        chosen = stamped[0] if stamped else next((v for v in variables if v.ndim >= 1), None)
        record_dim = chosen.dims[0] if chosen is not None else None
    out = []
    for var in variables:
        varies = var.ndim >= 1 and var.dims[0] == record_dim
        values = var.values
        attrs = dict(var.attrs)
        if varies and record_dim in ds.coords and var.name != record_dim:
            attrs.setdefault("DEPEND_0", str(record_dim))
        if values.dtype.kind == "f" and "FILLVAL" in attrs and np.isnan(values).any():
            values = np.where(np.isnan(values), float(attrs["FILLVAL"]), values)
        shape = values.shape[1:] if varies else values.shape
        out.append({
            "name": str(var.name),
            "values": _entry(values),
            "dims": [int(d) for d in shape],
            "record_varies": bool(varies),
            "gzip": bool(compress),
            "attrs": [(str(k), _entry(a)) for k, a in attrs.items()],
        })
    globals_ = []
    for k, a in ds.attrs.items():
        entries = a if isinstance(a, (list, tuple)) else [a]
        globals_.append((str(k), [_entry(e) for e in entries]))
    _zavik.write_cdf(_path_argument(path, "path"), globals_, out, int(level))


def satellite_records(ds, *, keep_flagged=False):
    """The records of a satellite magnetic product (a Dataset of
    zavik.read_cdf: Swarm MAGx_LR or MAGx_HR, a VirES extract) as the
    keyword arguments of zavik.fit and Model.synth_values.

    Parameters
    ----------
    ds : xarray.Dataset
        With Timestamp, Latitude and Longitude (geocentric degrees), Radius
        (m), and B_NEC (nT, north, east, centre; 3 per record) or F (nT);
        Flags_B and Flags_F where the product has them.
    keep_flagged : bool, keyword-only
        Keep the data whose flags mark them not valid (255), as zavik fit
        --keep-flagged does; by default a flagged vector or intensity is
        NaN and a record with nothing left is dropped.

    Returns
    -------
    dict
        time (MJD2000 days, UTC), radius (km), theta (geocentric
        co-latitude, degrees), phi (longitude, degrees), and B_radius (-C),
        B_theta (-N), B_phi (E) and F (nT) where the product has them: so
        that ``zavik.fit(**satellite_records(ds), nmax=13)`` fits them.

    Raises
    ------
    ValueError
        A Dataset without the product's variables.
    """
    from .times import to_mjd2000

    missing = [v for v in ("Timestamp", "Latitude", "Longitude", "Radius") if v not in ds.variables]
    if missing or ("B_NEC" not in ds.variables and "F" not in ds.variables):
        raise ValueError("not a satellite magnetic product: it needs Timestamp, Latitude, Longitude, Radius, "
                         f"and B_NEC or F (missing: {', '.join(missing) or 'B_NEC and F'})")
    n = ds["Timestamp"].size
    bad_b = np.zeros(n, bool) if keep_flagged or "Flags_B" not in ds else np.asarray(ds["Flags_B"].values) == 255
    bad_f = np.zeros(n, bool) if keep_flagged or "Flags_F" not in ds else np.asarray(ds["Flags_F"].values) == 255
    out = {"time": np.asarray(to_mjd2000(ds["Timestamp"].values), float),
           "radius": np.asarray(ds["Radius"].values, float) / 1000.0,
           "theta": 90.0 - np.asarray(ds["Latitude"].values, float),
           "phi": np.asarray(ds["Longitude"].values, float)}
    left = np.zeros(n, bool)
    if "B_NEC" in ds:
        b = np.array(ds["B_NEC"].values, float).reshape(n, 3)
        b[bad_b] = np.nan
        out.update(B_radius=-b[:, 2], B_theta=-b[:, 0], B_phi=b[:, 1])
        left |= ~bad_b
    if "F" in ds:
        f = np.array(ds["F"].values, float)
        f[bad_f] = np.nan
        out["F"] = f
        left |= ~bad_f
    return {k: v[left] for k, v in out.items()}
