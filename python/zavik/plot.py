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
from matplotlib.ticker import (LogFormatterMathtext, LogFormatterSciNotation, LogLocator, MaxNLocator,  # noqa: E402
                               NullFormatter)
import numpy as np  # noqa: E402

import zavik  # noqa: E402
from ._maps import _cartopy, _colour_range, _contours, _display_unit, _qd_lines, _shorelines  # noqa: E402,F401


def plot_map(ds_or_model, element="F", time=None, step=1.0, radius=zavik.EARTH_RADIUS_KM, height=None, deriv=0, ax=None,
             coastlines=True, cmap=None, output=None, vmin=None, vmax=None, percentile=None, contours=None, nmax=None,
             graticule=None):
    """A global or regional map of one element, as zavik grid --plot draws it.

    Robinson (plate carree with a labelled graticule for a region, or
    without cartopy), a colour bar in the element's units (uT or mT for
    fields of 1e5 nT and more), coastlines and a title (model, epoch,
    radius, element).

    Parameters
    ----------
    ds_or_model : xarray.Dataset or Model
        A grid from Model.grid, or a model evaluated at time.
    element : str, optional
        X Y Z H F D I (X Y Z F of a derivative grid), or Br, the radial
        component -Z, for core-surface maps (default F).
    time : float or str, optional
        For a model: the epoch (anything Model.grid takes).
    step : float, optional
        For a model: the grid step (degrees; default 1).
    radius : float, optional
        For a model: the geocentric radius (km; default 6371.2).
    height : float, optional
        For a model: a height above the ellipsoid (km) in place of radius.
    deriv : int, optional
        For a model: the time derivative (0 or 1).
    ax : matplotlib Axes, optional
        Axes to draw in (default: a new figure).
    coastlines : bool, optional
        Draw shorelines (default True).
    cmap : str or Colormap, optional
        The colour map.
    output : str, optional
        A file to save the figure to.
    vmin, vmax : float, optional
        The ends of the colour scale (in the grid's unit).
    percentile : float, optional
        Else the scale spans that central share of the values (say 99, for
        fields dominated by a few anomalies). By default D's scale spans
        the declinations between 60 S and 60 N (to whole 10 degrees: the
        poles would pale the populated world), others all the values.
    contours : bool, optional
        Lines of equal D or I every 10 degrees, each labelled (default on
        for D and I, the agonic line and the dip equator marked).
    nmax : int, optional
        For a model: the highest degree summed (the title says when a sum
        is truncated).
    graticule : {None, "qd"}, optional
        "qd": lines of quasi-dipole latitude every 10 degrees (the QD
        equator bold), traced on a 2-degree grid at the map's surface for
        the grid's model and epoch (zavik.coords.qd), as zavik grid
        --graticule qd draws them.

    Returns
    -------
    matplotlib.figure.Figure
    """
    if graticule not in (None, "qd"):
        raise ValueError(f"graticule: {graticule!r} is not None or 'qd'")
    model_for_lines = ds_or_model if isinstance(ds_or_model, zavik.Model) else None
    if isinstance(ds_or_model, zavik.Model):
        if time is None:
            raise ValueError("time: needed to map a model")
        ds = ds_or_model.grid(time, step=step, radius=radius, height=height, deriv=deriv, nmax=nmax)
    else:
        ds = ds_or_model
    radial = element == "Br"
    if (radial and "Z" not in ds) or (not radial and element not in ds):
        raise ValueError(f"element: {element!r} is not in the grid ({', '.join(ds.data_vars)}, Br)")
    da = ds["Z"] if radial else ds[element]
    values = -da.values if radial else da.values
    long_name = "radial component (-Z)" if radial else da.attrs.get("long_name", element)
    units, factor = _display_unit(da.attrs.get("units", ""), values)
    lon, lat = ds.lon.values, ds.lat.values
    lines = element in ("D", "I") and "X" in ds and int(ds.attrs.get("derivative_order", 0)) == 0
    if element == "D" and lines and vmin is None and vmax is None and percentile is None:
        # Declination reaches +-180 degrees near the poles, which would pale
        # the populated world: the scale spans the declinations between 60 S
        # and 60 N, to whole 10 degrees, as zavik grid --plot draws it.
        populated = np.abs(values[np.abs(lat) <= 60.0])
        if populated.size and np.isfinite(populated).any():
            top = min(180.0, 10.0 * np.ceil(float(np.nanmax(populated)) / 10.0))
            vmin, vmax = -top, top
    lo, hi, signed = _colour_range(values, vmin, vmax, percentile)
    cmap = cmap or ("RdBu_r" if signed else "viridis")
    ccrs, cfeature = _cartopy()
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
    kwargs = {"cmap": cmap, "vmin": lo * factor, "vmax": hi * factor, "shading": "auto"}
    shown = values * factor
    transform = None
    if ccrs is not None and hasattr(ax, "projection"):
        transform = ccrs.PlateCarree()
        mesh = ax.pcolormesh(lon, lat, shown, transform=transform, **kwargs)
        if coastlines:
            try:
                ax.add_geometries([_shorelines(cfeature)], crs=transform, facecolor="none", edgecolor="black",
                                  linewidth=0.5)
            except Exception:  # shorelines not installed: the map stands without them
                pass
        if is_global:
            ax.set_global()
        else:
            ax.set_extent([lon[0], lon[-1], lat[0], lat[-1]], crs=transform)
            grid = ax.gridlines(crs=transform, draw_labels=True, linewidth=0.4, color="0.4", alpha=0.6)
            grid.top_labels = grid.right_labels = False
    else:
        mesh = ax.pcolormesh(lon, lat, shown, **kwargs)
        ax.set_xlabel("longitude (degrees east)")
        ax.set_ylabel("latitude (degrees north)")
        if not is_global:
            ax.grid(True, linewidth=0.4, alpha=0.6)
    if contours is None:
        contours = lines
    if contours:
        _contours(ax, ds, element, lon, lat, transform)
    if graticule == "qd":
        _qd_lines(ax, ds, model_for_lines, transform)
    bar = fig.colorbar(mesh, ax=ax, orientation="horizontal", shrink=0.7, pad=0.06,
                       extend="both" if vmin is not None or percentile is not None else "neither")
    bar.set_label(f"{element}: {long_name} ({units})" + (", lines every 10 degrees" if contours else "") +
                  ("; blue: QD latitude every 10 degrees" if graticule == "qd" else ""))
    where = (f"height {ds.attrs['height_km']} km" if "height_km" in ds.attrs else f"r = {ds.attrs.get('radius_km', '')} km")
    model = os.path.basename(str(ds.attrs.get("model", "")))
    nmax, top = ds.attrs.get("nmax"), ds.attrs.get("model_nmax")
    degrees = f", degrees {ds.attrs.get('nmin', 1)}-{nmax} of {top}" if nmax is not None and top is not None and int(nmax) < int(top) else ""
    ax.set_title(f"{element}, {model}{degrees}, {ds.attrs.get('epoch_date', '')}, {where}", fontsize=11, wrap=True)
    if output:
        fig.savefig(output, dpi=120, bbox_inches="tight", pad_inches=0.3)
    return fig


def plot_timeseries(model, lat, lon, height, start, end, element="F", deriv=0, points=500, ax=None, output=None):
    """One element at a place against time.

    Parameters
    ----------
    model : Model
    lat, lon : float
        Geodetic latitude and longitude (degrees).
    height : float
        Height above the ellipsoid (km).
    start, end : float, numpy.datetime64, datetime or str
        Times as every function of the package takes them: numbers are
        MJD2000 days; datetimes and text ("2020-01-01", "2020.5") are
        read as zavik.to_mjd2000 reads them.
    element : str, optional
        X Y Z H F D I (default F); with deriv > 0, their rates.
    deriv : int, optional
        0, or 1 for the annual change (nT/yr, deg/yr).
    points : int, optional
        Times sampled (default 500).
    ax : matplotlib Axes, optional
    output : str, optional
        A file to save the figure to.

    Returns
    -------
    matplotlib.figure.Figure
    """
    t0 = float(zavik.to_mjd2000(start))
    t1 = float(zavik.to_mjd2000(end))
    t = np.linspace(t0, t1, int(points))
    x, y, z = model.field(t, lat, lon, height)
    names = list(zavik.ELEMENTS)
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
    # The place with its hemispheres (105.237 W, not -105.237 E), longitudes in -180..180.
    east = (float(lon) + 180.0) % 360.0 - 180.0
    place = f"{abs(float(lat))} {'N' if float(lat) >= 0 else 'S'}, {abs(east):g} {'E' if east >= 0 else 'W'}"
    ax.set_title(f"{'d' if deriv else ''}{element} at {place}, {height} km, {os.path.basename(model.source)}")
    ax.grid(True, alpha=0.3)
    if output:
        fig.savefig(output, dpi=120, bbox_inches="tight")
    return fig


_PERIODS = {"hour": "hourly", "day": "daily", "month": "monthly", "year": "annual"}


def plot_residuals(ds, components=None, output=None):
    """The residual series (observed minus model) of an observatory.

    One panel per component with a zero line (within the panel's own
    scale), the station and the model in the title. A line is broken
    where the series has a gap (a step over 1.5 times its usual one: means
    left out, months without secular variation), never drawn across it.

    Parameters
    ----------
    ds : xarray.Dataset
        From Model.residuals (records, means or secular variation).
    components : list of str, optional
        The components to draw (default: all the Dataset has).
    output : str, optional
        A file to save the figure to.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ValueError
        When the Dataset holds no residual to draw (no records, or every
        mean left out).
    """
    names = [v[:-4] for v in ds.data_vars if v.endswith("_res")]
    if components is not None:
        names = [c for c in components if c in names]
    if not names:
        raise ValueError("no residuals in the dataset (variables X_res, Y_res, ...)")
    if ds.sizes.get("time", 0) == 0 or not any(np.isfinite(ds[n + "_res"].values).any() for n in names):
        mean = ds.attrs.get("mean")
        why = (f"every {_PERIODS.get(mean, mean)} mean was left out (fewer than 90% of its values)" if mean
               else "the records hold no value of these components")
        raise ValueError(f"no residuals to plot: {why}")
    times = ds["time"].values
    # Where the series breaks: steps well over its usual one.
    steps = np.diff(times).astype("timedelta64[ms]").astype(float)
    breaks = np.nonzero(steps > 1.5 * np.median(steps))[0] + 1 if steps.size else np.array([], dtype=int)
    fig, axes = plt.subplots(len(names), 1, figsize=(10, 2.2 * len(names) + 0.8), sharex=True, squeeze=False)
    for ax, name in zip(axes[:, 0], names):
        v = ds[name + "_res"]
        t = np.insert(times.astype("datetime64[ms]"), breaks, np.datetime64("NaT"))
        y = np.insert(v.values.astype(float), breaks, np.nan)
        ax.axhline(0.0, color="0.3", lw=0.6)
        ax.plot(t, y, lw=0.8, marker="." if times.size < 200 else None)
        # The zero line stands within the residuals' own scale: a series far
        # from zero (a variation file's baseline offset) keeps its detail.
        lo, hi = np.nanmin(y), np.nanmax(y)
        if np.isfinite(lo) and not lo <= 0.0 <= hi:
            pad = 0.05 * (hi - lo) if hi > lo else max(1.0, 0.05 * abs(hi))
            ax.set_ylim(lo - pad, hi + pad)
        ax.set_ylabel(f"{name} ({v.attrs.get('units', 'nT')})")
        ax.grid(True, alpha=0.3)
        ax.yaxis.set_major_locator(MaxNLocator(5))
    mean = ds.attrs.get("mean")
    kind = ", secular variation" if "sv" in ds.attrs else (f", {_PERIODS.get(mean, mean)} means" if mean else "")
    title = f"{ds.attrs.get('station', '?')} ({ds.attrs.get('station_name', '')}): observed minus " \
            f"{os.path.basename(str(ds.attrs.get('model', 'model')))}" + kind
    axes[0, 0].set_title(title)
    axes[-1, 0].set_xlabel("time")
    fig.autofmt_xdate()
    if output:
        fig.savefig(output, dpi=120, bbox_inches="tight")
    return fig


def plot_spectrum(model, time, radius=zavik.EARTH_RADIUS_KM, deriv=0, ax=None, output=None, *, errors=False):
    """The Lowes-Mauersberger spectrum on a log scale.

    Parameters
    ----------
    model : Model
    time : float or str
        The epoch (anything Model.synth_coeffs takes).
    radius : float, optional
        The radius (km) of the spectrum (default 6371.2; 3485 for the core
        surface).
    deriv : int, optional
        The time derivative (nT^2/yr^(2 deriv)).
    ax : matplotlib Axes, optional
    output : str, optional
        A file to save the figure to.
    errors : bool, optional, keyword-only
        Also the spectrum of the coefficients' standard deviations, (n+1)
        (a/r)^(2n+4) sum_m (sg^2 + sh^2), for a Model read with its
        covariance (Model(path, covariance=...)) or a FitResult's model
        given with it (``model=res.model`` and ``res.covariance`` set as
        ``model.covariance``).

    Returns
    -------
    matplotlib.figure.Figure
    """
    c = model.synth_coeffs(float(zavik.to_mjd2000(time)), deriv=deriv)
    r = zavik.power_spectrum(c, radius=radius, reference_radius=model.radius)
    n = np.arange(1, r.size + 1)
    if ax is None:
        fig, ax = plt.subplots(figsize=(7, 5))
    else:
        fig = ax.figure
    keep = r > 0
    ax.semilogy(n[keep], r[keep], "o-", label="model")
    if errors:
        if model.covariance is None:
            raise ValueError("errors=True needs the model's covariance: Model(path, covariance=FILE.nc)")
        sd = np.zeros(model.nmax * (model.nmax + 2))
        first = (model.nmin - 1) * (model.nmin + 1)
        sd[first:] = np.sqrt(model.covariance.variances_at(model, time, deriv))
        rs = zavik.power_spectrum(sd, radius=radius, reference_radius=model.radius)
        ok = rs > 0
        ax.semilogy(n[ok], rs[ok], "s--", label="standard deviations")
        ax.legend()
        r = np.concatenate([r[keep], rs[ok]])
        keep = r > 0
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))  # degrees are whole numbers
    # A label at every decade of the log axis (matplotlib labels one or two
    # of a range this wide), minor ticks between them.
    ax.yaxis.set_major_locator(LogLocator(base=10.0, numticks=40))
    ax.yaxis.set_major_formatter(LogFormatterMathtext(base=10.0))
    ax.yaxis.set_minor_locator(LogLocator(base=10.0, subs=np.arange(2, 10), numticks=400))
    ax.yaxis.set_minor_formatter(NullFormatter())
    if np.log10(r[keep].max() / r[keep].min()) < 3:
        # Few decades (a core-surface spectrum spans one or two): 2 and 5
        # times each power labelled as well.
        ax.yaxis.set_minor_locator(LogLocator(base=10.0, subs=(2.0, 5.0), numticks=400))
        ax.yaxis.set_minor_formatter(LogFormatterSciNotation(base=10.0, labelOnlyBase=False,
                                                             minor_thresholds=(np.inf, np.inf)))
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
        try:
            return float(text)
        except ValueError:
            raise ValueError(f"{text!r} is not a number of days (--mjd2000)") from None
    return float(zavik._zavik.parse_time(text))


def main(argv=None):
    """The command line of python3 -m zavik.plot: map, timeseries and
    spectrum of a model.

    Parameters
    ----------
    argv : list of str, optional
        The arguments (default sys.argv[1:]).
    """
    p = argparse.ArgumentParser(
        prog="python3 -m zavik.plot", description="Maps, time series and spectra of a model. Times as the zavik "
        "command reads them: decimal years (2025.5, on the calendar), dates (2025-06-01), date-times "
        "(2025-06-01T12:00) or now; with --mjd2000 days since 2000-01-01T00:00.")
    model_help = "a name of the catalogue, a .cof, SHC or WMM file, or a sum A+B (default: ZAVIK_MODEL, else igrf14)"
    p.add_argument("--model", help=model_help)
    p.add_argument("--mjd2000", action="store_true", help="times as days since 2000-01-01T00:00")
    sub = p.add_subparsers(dest="what", required=True)

    def common(parser):
        # The options before the subcommand may come after it too.
        parser.add_argument("--model", default=argparse.SUPPRESS, help=model_help)
        parser.add_argument("--mjd2000", action="store_true", default=argparse.SUPPRESS,
                            help="times as days since 2000-01-01T00:00")
        parser.add_argument("-o", "--output", required=True, help="the picture's file (PNG, PDF, SVG: by its ending)")

    m = sub.add_parser("map", help="a global map of one element")
    common(m)
    m.add_argument("--epoch", required=True, help="the epoch (a time, as above)")
    m.add_argument("--radius", type=float, default=zavik.EARTH_RADIUS_KM,
                   help="radius of the geocentric sphere in km (default 6371.2; 3485 for the core surface)")
    m.add_argument("--height", type=float, help="height above the WGS84 ellipsoid in km, instead of --radius")
    m.add_argument("--step", type=float, default=1.0, help="node spacing in degrees (default 1)")
    m.add_argument("--deriv", type=int, default=0, help="0: the field (nT); 1: its rate (nT/yr)")
    m.add_argument("--element", default="F", help="X Y Z H F (nT), D I (degrees), or Br (the radial component -Z)")
    m.add_argument("--range", help="MIN/MAX of the colour scale, in the element's unit (nT or degrees)")
    m.add_argument("--clip", type=float, help="the colour scale spans this central percentage of the values")
    t = sub.add_parser("timeseries", help="one element against time at a place")
    common(t)
    t.add_argument("--lat", type=float, required=True, help="geodetic latitude in degrees")
    t.add_argument("--lon", type=float, required=True, help="longitude in degrees east")
    t.add_argument("--height", type=float, default=0.0, help="height above the WGS84 ellipsoid in km (default 0)")
    t.add_argument("--start", required=True, help="the first time (as above)")
    t.add_argument("--end", required=True, help="the last time (as above)")
    t.add_argument("--element", default="F", help="X Y Z H F (nT), D I (degrees)")
    t.add_argument("--deriv", type=int, default=0, help="0: the element; 1: its rate (per year)")
    s = sub.add_parser("spectrum", help="the Lowes-Mauersberger spectrum")
    common(s)
    s.add_argument("--epoch", required=True, help="the epoch (a time, as above)")
    s.add_argument("--radius", type=float, default=zavik.EARTH_RADIUS_KM,
                   help="radius of the spectrum in km (default 6371.2; 3485 for the core surface)")
    s.add_argument("--deriv", type=int, default=0, help="0: the field (nT^2); 1: its rate (nT^2/yr^2)")
    a = p.parse_args(argv)
    try:
        model = zavik.Model(a.model)
        if a.what == "map":
            vmin = vmax = None
            if a.range:
                try:
                    vmin, vmax = (float(v) for v in a.range.split("/"))
                except ValueError:
                    raise ValueError(f"--range: {a.range!r} is not MIN/MAX") from None
            plot_map(model, a.element, time=_time(a.epoch, a.mjd2000), step=a.step, radius=a.radius, height=a.height,
                     deriv=a.deriv, output=a.output, vmin=vmin, vmax=vmax, percentile=a.clip)
        elif a.what == "timeseries":
            plot_timeseries(model, a.lat, a.lon, a.height, _time(a.start, a.mjd2000), _time(a.end, a.mjd2000),
                            a.element, a.deriv, output=a.output)
        else:
            plot_spectrum(model, _time(a.epoch, a.mjd2000), a.radius, a.deriv, output=a.output)
    except ValueError as e:
        print(f"python3 -m zavik.plot: {e}", file=sys.stderr)
        return 2
    except OSError as e:  # an output that cannot be written, say
        where = f"{e.filename}: " if e.filename else ""
        print(f"python3 -m zavik.plot: {where}{e.strerror or e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
