"""What the maps of zavik.plot are drawn with: cartopy when it is there,
the shorelines Debian's python-cartopy-data ships, the unit and colour
range of an element, its labelled contours and lines of QD latitude."""

import numpy as np

import zavik


def _cartopy():
    try:
        import cartopy.crs as ccrs
        import cartopy.feature as cfeature
    except ImportError:
        return None, None
    return ccrs, cfeature


_SHORELINES = []


def _shorelines(cfeature):
    """The coarse GSHHS shorelines as lines, read once. The Antarctic
    polygons close along the 0 and 180 degree meridians through the South
    Pole: those seams are no shore and are left out. pyshp's notes on the
    polygons' ring order are silenced."""
    if not _SHORELINES:
        import logging

        import shapely.geometry as sg

        logger = logging.getLogger("shapefile")
        level = logger.level
        logger.setLevel(logging.ERROR)
        try:
            geometries = list(cfeature.GSHHSFeature(scale="c").geometries())
        finally:
            logger.setLevel(level)
        lines = []
        for g in geometries:
            for polygon in getattr(g, "geoms", [g]):
                for ring in [polygon.exterior, *polygon.interiors]:
                    xy = np.asarray(ring.coords)
                    keep = xy[:, 1] > -89.99  # a vertex at the pole belongs to a seam
                    seam = np.abs(np.diff(xy[:, 0])) < 1e-9
                    seam &= (np.abs(xy[:-1, 0]) < 1e-9) | (np.abs(np.abs(xy[:-1, 0]) - 180.0) < 1e-9)
                    start = 0
                    for k in range(len(xy)):
                        cut = not keep[k] or (k < len(xy) - 1 and seam[k] and (not keep[k + 1] or not keep[k]))
                        if cut:
                            if k + (1 if keep[k] else 0) - start >= 2:
                                lines.append(xy[start:k + (1 if keep[k] else 0)])
                            start = k + 1
                    if len(xy) - start >= 2:
                        lines.append(xy[start:])
        _SHORELINES.append(sg.MultiLineString([sg.LineString(line) for line in lines]))
    return _SHORELINES[0]


def _display_unit(units, values):
    """The unit a map shows its values in: nT fields of 1e5 nT and more (at
    the core surface) in uT or mT, so that the colour bar reads in plain
    numbers; with the factor from the grid's unit."""
    top = float(np.nanmax(np.abs(values))) if values.size else 0.0
    if not units.startswith("nT") or not top >= 1e5:
        return units, 1.0
    if top >= 1e8:
        return "mT" + units[2:], 1e-6
    return "\u00b5T" + units[2:], 1e-3


def _colour_range(values, vmin, vmax, percentile):
    """The ends of the colour scale: vmin and vmax as given, else the
    central `percentile` per cent of the values (a field dominated by a few
    anomalies), else all of them; symmetric about 0 for values that change
    sign."""
    if vmin is not None and vmax is not None:
        if not float(vmin) < float(vmax):
            raise ValueError(f"vmin, vmax: {vmin!r} is not below {vmax!r}")
        return float(vmin), float(vmax), float(vmin) < 0 < float(vmax)
    if percentile is not None:
        if not 0 < float(percentile) < 100:
            raise ValueError(f"percentile: {percentile!r} is not a percentage above 0 and below 100")
        lo, hi = np.nanpercentile(values, [50 - percentile / 2, 50 + percentile / 2])
    else:
        lo, hi = np.nanmin(values), np.nanmax(values)
    lo, hi = float(lo), float(hi)
    if lo < 0 < hi:
        hi = max(-lo, hi)
        return -hi, hi, True
    return lo, hi, False


def _qd_lines(ax, ds, model, transform):
    """Lines of QD latitude every 10 degrees over the grid's region, from a
    2-degree grid of QD latitudes at its surface."""
    import zavik.coords as coords
    if model is None:
        model = zavik.Model(ds.attrs["model"])
    t = float(ds.attrs["epoch_mjd2000"])
    lon0, lon1 = float(ds.lon.values[0]), float(ds.lon.values[-1])
    lat0, lat1 = max(float(ds.lat.values[0]), -88.0), min(float(ds.lat.values[-1]), 88.0)
    glon = np.arange(lon0, lon1 + 1e-9, 2.0)
    glat = np.arange(lat0, lat1 + 1e-9, 2.0)
    la, lo = np.meshgrid(glat, glon, indexing="ij")
    if "height_km" in ds.attrs:
        q, _ = coords.qd(t, la, lo, float(ds.attrs["height_km"]), model=model, exact=True)
    else:
        q, _ = coords.qd(t, la, lo, float(ds.attrs["radius_km"]), model=model, geocentric=True, exact=True)
    kw = {} if transform is None else {"transform": transform}
    cs = ax.contour(glon, glat, q, levels=[v for v in range(-80, 81, 10) if v != 0], colors="blue", linewidths=0.5,
                    **kw)
    ax.clabel(cs, fmt="%d", fontsize=6)
    cs = ax.contour(glon, glat, q, levels=[0.0], colors="blue", linewidths=1.3, **kw)
    ax.clabel(cs, fmt={0.0: "QD equator"}, fontsize=8)


def _contours(ax, ds, element, lon, lat, transform):
    """Lines of equal declination (the agonic line labelled) or inclination
    (the dip equator labelled), as navigation charts draw them. Declination
    jumps by 360 degrees where it passes +-180: its lines are drawn from
    Y cos L - X sin L = 0, which is smooth, keeping the half where X cos L +
    Y sin L > 0."""
    kw = {} if transform is None else {"transform": transform}
    if element == "I":
        values = ds["I"].values
        cs = ax.contour(lon, lat, values, levels=[v for v in range(-80, 81, 10) if v != 0], colors="0.25",
                        linewidths=0.4, **kw)
        ax.clabel(cs, fmt="%d", fontsize=6)
        cs = ax.contour(lon, lat, values, levels=[0.0], colors="black", linewidths=1.2, **kw)
        ax.clabel(cs, fmt={0.0: "dip equator"}, fontsize=8)
        return
    x, y = ds["X"].values, ds["Y"].values
    for level in range(-170, 181, 10):
        c, s = np.cos(np.radians(level)), np.sin(np.radians(level))
        g = np.where(x * c + y * s > 0, y * c - x * s, np.nan)
        agonic = level == 0
        if not np.isfinite(g).any() or np.nanmin(g) >= 0 or np.nanmax(g) <= 0:
            continue  # the line of L does not cross the map
        cs = ax.contour(lon, lat, g, levels=[0.0], colors="black" if agonic else "0.25",
                        linewidths=1.2 if agonic else 0.4, **kw)
        ax.clabel(cs, fmt={0.0: "agonic" if agonic else str(level)}, fontsize=8 if agonic else 6)
