"""Plots of models with matplotlib (and cartopy, when installed): maps,
time series and spectra. Also a command line:

    python3 -m zavik.plot map --epoch 2007.5 --radius 3485 --element Z -o cmb.png
    python3 -m zavik.plot timeseries --lat 52 --lon 12 --start 2001 --end 2011 --element D -o d.png
    python3 -m zavik.plot spectrum --epoch 2007.5 --radius 3485 -o spectrum.png

Coastlines come from the GSHHS shorelines that Debian's python-cartopy-data
ships (cartopy's own default coastlines are downloaded at run time, which
fails offline); without cartopy the map is drawn in plate carree without
them."""

import argparse
import os
import sys

import matplotlib

if not os.environ.get("DISPLAY") and "MPLBACKEND" not in os.environ:
    matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import zavik  # noqa: E402


def _cartopy():
    try:
        import cartopy.crs as ccrs
        import cartopy.feature as cfeature
    except ImportError:
        return None, None
    return ccrs, cfeature


def plot_map(ds_or_model, element="F", time=None, step=1.0, radius=6371.2, height=None, deriv=0, ax=None,
             coastlines=True, cmap=None, output=None):
    """A global map (Robinson; plate carree for a region or without cartopy)
    of one element of a grid (an xarray.Dataset from Model.grid) or of a
    model at time, with a colour bar in the element's units, coastlines and
    a title (model, epoch, radius, element). Returns the figure; output:
    a file to save it to."""
    if isinstance(ds_or_model, zavik.Model):
        if time is None:
            raise ValueError("time: needed to map a model")
        ds = ds_or_model.grid(time, step=step, radius=radius, height=height, deriv=deriv)
    else:
        ds = ds_or_model
    if element not in ds:
        raise ValueError(f"element: {element!r} is not in the grid ({', '.join(ds.data_vars)})")
    da = ds[element]
    values = da.values
    lo, hi = float(np.nanmin(values)), float(np.nanmax(values))
    if lo < 0 < hi:
        hi = max(-lo, hi)
        lo = -hi
        cmap = cmap or "RdBu_r"
    cmap = cmap or "viridis"
    ccrs, cfeature = _cartopy()
    lon, lat = ds.lon.values, ds.lat.values
    is_global = lon[-1] - lon[0] >= 359.0 and lat[0] <= -89.0 and lat[-1] >= 89.0
    fig = None
    if ax is None:
        fig = plt.figure(figsize=(11, 6))
        if ccrs is not None:
            ax = fig.add_subplot(1, 1, 1, projection=ccrs.Robinson() if is_global else ccrs.PlateCarree())
        else:
            ax = fig.add_subplot(1, 1, 1)
    else:
        fig = ax.figure
    kwargs = {"cmap": cmap, "vmin": lo, "vmax": hi, "shading": "auto"}
    if ccrs is not None and hasattr(ax, "projection"):
        mesh = ax.pcolormesh(lon, lat, values, transform=ccrs.PlateCarree(), **kwargs)
        if coastlines:
            try:
                ax.add_feature(cfeature.GSHHSFeature(scale="c"), edgecolor="black", facecolor="none", linewidth=0.5)
            except Exception:  # shorelines not installed: the map stands without them
                pass
        ax.set_global() if is_global else ax.set_extent([lon[0], lon[-1], lat[0], lat[-1]], crs=ccrs.PlateCarree())
    else:
        mesh = ax.pcolormesh(lon, lat, values, **kwargs)
        ax.set_xlabel("longitude (degrees east)")
        ax.set_ylabel("latitude (degrees north)")
    bar = fig.colorbar(mesh, ax=ax, orientation="horizontal", shrink=0.7, pad=0.06)
    bar.set_label(f"{element}: {da.attrs.get('long_name', element)} ({da.attrs.get('units', '')})")
    where = (f"height {ds.attrs['height_km']} km" if "height_km" in ds.attrs else f"r = {ds.attrs.get('radius_km', '')} km")
    model = os.path.basename(str(ds.attrs.get("model", "")))
    ax.set_title(f"{element}, {model}, {ds.attrs.get('epoch_date', '')}, {where}")
    if output:
        fig.savefig(output, dpi=120, bbox_inches="tight")
    return fig


def plot_timeseries(model, lat, lon, height, start, end, element="F", deriv=0, points=500, ax=None, output=None):
    """One element (X Y Z H F D I, or with deriv > 0 the rates dX ...) at a
    place against time from start to end (decimal years of 365.25 days, or
    anything Model.field takes as time)."""
    t0 = float(zavik.dyear_to_mjd(start)) if np.isscalar(start) and not isinstance(start, str) else float(zavik.to_mjd2000(start))
    t1 = float(zavik.dyear_to_mjd(end)) if np.isscalar(end) and not isinstance(end, str) else float(zavik.to_mjd2000(end))
    t = np.linspace(t0, t1, int(points))
    x, y, z = model.field(t, lat, lon, height)
    names = ["X", "Y", "Z", "H", "F", "D", "I"]
    if element not in names:
        raise ValueError(f"element: {element!r} is not one of {' '.join(names)}")
    if deriv:
        dx, dy, dz = model.field(t, lat, lon, height, deriv=1)
        values = dict(zip(names, (dx, dy, dz) + zavik.elements(x, y, z, dx, dy, dz)[4:]))
        units = "deg/yr" if element in "DI" else "nT/yr"
    else:
        values = dict(zip(names, (x, y, z) + zavik.elements(x, y, z)))
        units = "degrees" if element in "DI" else "nT"
    if ax is None:
        fig, ax = plt.subplots(figsize=(10, 4))
    else:
        fig = ax.figure
    ax.plot(zavik.mjd_to_dyear(t), values[element])
    ax.set_xlabel("year")
    ax.set_ylabel(f"{'d' if deriv else ''}{element} ({units})")
    ax.set_title(f"{'d' if deriv else ''}{element} at {lat} N, {lon} E, {height} km, {os.path.basename(model.source)}")
    ax.grid(True, alpha=0.3)
    if output:
        fig.savefig(output, dpi=120, bbox_inches="tight")
    return fig


def plot_spectrum(model, time, radius=6371.2, deriv=0, ax=None, output=None):
    """The Lowes-Mauersberger spectrum R_n at radius (km) on a log scale."""
    c = model.synth_coeffs(float(zavik.to_mjd2000(time)), deriv=deriv)
    r = zavik.power_spectrum(c, radius=radius, reference_radius=model.radius)
    n = np.arange(1, r.size + 1)
    if ax is None:
        fig, ax = plt.subplots(figsize=(7, 5))
    else:
        fig = ax.figure
    keep = r > 0
    ax.semilogy(n[keep], r[keep], "o-")
    ax.set_xlabel("degree n")
    ax.set_ylabel("R_n (nT^2)" if deriv == 0 else f"R_n ((nT/yr^{deriv})^2)")
    ax.set_title(f"spectrum at r = {radius} km, {zavik._zavik.date_text(float(zavik.to_mjd2000(time)))}, "
                 f"{os.path.basename(model.source)}")
    ax.grid(True, which="both", alpha=0.3)
    if output:
        fig.savefig(output, dpi=120, bbox_inches="tight")
    return fig


def _time(text, mjd2000=False):
    """A time argument: a decimal year (calendar-aligned, as the zavik
    command reads it), a date or a date-time; MJD2000 days with mjd2000."""
    if mjd2000:
        return float(text)
    return float(zavik._zavik.parse_time(text))


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m zavik.plot", description="Maps, time series and spectra of a model")
    p.add_argument("--model", help="a .cof or SHC file (default: ZAVIK_MODEL, else the bundled model)")
    sub = p.add_subparsers(dest="what", required=True)
    m = sub.add_parser("map", help="a global map of one element")
    m.add_argument("--epoch", required=True)
    m.add_argument("--radius", type=float, default=6371.2)
    m.add_argument("--height", type=float)
    m.add_argument("--step", type=float, default=1.0)
    m.add_argument("--deriv", type=int, default=0)
    m.add_argument("--element", default="F")
    m.add_argument("-o", "--output", required=True)
    t = sub.add_parser("timeseries", help="one element against time at a place")
    t.add_argument("--lat", type=float, required=True)
    t.add_argument("--lon", type=float, required=True)
    t.add_argument("--height", type=float, default=0.0)
    t.add_argument("--start", required=True)
    t.add_argument("--end", required=True)
    t.add_argument("--element", default="F")
    t.add_argument("--deriv", type=int, default=0)
    t.add_argument("-o", "--output", required=True)
    s = sub.add_parser("spectrum", help="the Lowes-Mauersberger spectrum")
    s.add_argument("--epoch", required=True)
    s.add_argument("--radius", type=float, default=6371.2)
    s.add_argument("--deriv", type=int, default=0)
    s.add_argument("-o", "--output", required=True)
    a = p.parse_args(argv)
    try:
        model = zavik.Model(a.model)
        if a.what == "map":
            plot_map(model, a.element, time=_time(a.epoch), step=a.step, radius=a.radius, height=a.height,
                     deriv=a.deriv, output=a.output)
        elif a.what == "timeseries":
            plot_timeseries(model, a.lat, a.lon, a.height, a.start, a.end, a.element, a.deriv, output=a.output)
        else:
            plot_spectrum(model, _time(a.epoch), a.radius, a.deriv, output=a.output)
    except ValueError as e:
        print(f"python3 -m zavik.plot: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
