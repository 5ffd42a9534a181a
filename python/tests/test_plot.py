"""zavik.plot: maps, time series, residuals and spectra that are drawn, and
the times they take as the package does."""

import os
import subprocess
import sys

import numpy as np
import pytest

import zavik
from conftest import DEFAULT


def test_plots_take_times_as_the_package_does(model, tmp_path):
    """Numbers are MJD2000 days in every plot, as in the rest of the
    package; datetimes and text are times too. The command line reads
    times as zavik does, and its --model may follow the subcommand."""
    pytest.importorskip("matplotlib")
    import zavik.plot as zp

    for start, end in [(zavik.mjd2000(2001), zavik.mjd2000(2011)),
                       (np.datetime64("2001-01-01"), np.datetime64("2011-01-01")),
                       ("2001.0", "2011-01-01")]:
        fig = zp.plot_timeseries(model, 52.0, 12.0, 0.0, start, end, "D")
        years = fig.axes[0].lines[0].get_xdata()
        assert abs(years[0] - 2001.0) < 1e-9 and abs(years[-1] - 2011.0) < 1e-9, (start, years[[0, -1]])
    fig = zp.plot_spectrum(model, 2739.5, radius=3485.0)
    assert "2007-07-02" in fig.axes[0].get_title()
    # The log axis labelled at three values at least (every decade; 2 and
    # 5 times each power too where it spans few decades, as the core's does).
    fig.canvas.draw()
    ax = fig.axes[0]
    lo, hi = ax.get_ylim()
    shown = [t.get_text() for t in ax.get_yticklabels(minor=False) + ax.get_yticklabels(minor=True)
             if lo <= t.get_position()[1] <= hi and t.get_text()]
    assert len(shown) >= 3, shown
    fig = zp.plot_timeseries(model, -33.9, -105.237, 0.0, "2001", "2002", "D")
    assert fig.axes[0].get_title().startswith("D at 33.9 S, 105.237 W, 0.0 km")
    for args in (["--model", DEFAULT, "spectrum", "--epoch", "2007.5"],
                 ["spectrum", "--epoch", "2007.5", "--model", DEFAULT],
                 ["spectrum", "--mjd2000", "--epoch", "2738.5", "--model", DEFAULT]):
        done = subprocess.run([sys.executable, "-m", "zavik.plot", *args, "-o", str(tmp_path / "s.png")],
                              capture_output=True, text=True, env=os.environ)
        assert done.returncode == 0, (args, done.stderr)
    helped = subprocess.run([sys.executable, "-m", "zavik.plot", "map", "--help"], capture_output=True, text=True,
                            env=os.environ)
    assert "3485 for the core surface" in helped.stdout and "--model" in helped.stdout


def test_plots_are_drawn(model, tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib.image as mpimg

    import zavik.plot as zp

    zp.plot_map(model, "Z", time=2739.5, step=4.0, radius=3485.0, output=tmp_path / "map.png")
    zp.plot_timeseries(model, 52.0, 12.0, 0.0, zavik.mjd2000(2001), zavik.mjd2000(2011), "D", output=tmp_path / "ts.png")
    zp.plot_spectrum(model, 2739.5, radius=3485.0, output=tmp_path / "power.png")
    for name in ("map.png", "ts.png", "power.png"):
        path = tmp_path / name
        assert path.stat().st_size > 10_000, name
        image = mpimg.imread(path)
        assert image.std() > 0.01, name  # not a blank picture
    done = subprocess.run([sys.executable, "-m", "zavik.plot", "--model", DEFAULT, "map", "--epoch", "2007.5",
                           "--radius", "3485", "--element", "Z", "--step", "5", "-o", str(tmp_path / "cmb.png")],
                          capture_output=True, text=True, env=os.environ)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "cmb.png").stat().st_size > 10_000
    done = subprocess.run([sys.executable, "-m", "zavik.plot", "--model", DEFAULT, "map", "--epoch", "2007.5",
                           "--element", "Q", "-o", str(tmp_path / "q.png")], capture_output=True, text=True,
                          env=os.environ)
    assert done.returncode == 2 and "element" in done.stderr
    # An output that cannot be written: one line, status 2, no traceback.
    done = subprocess.run([sys.executable, "-m", "zavik.plot", "--model", DEFAULT, "map", "--epoch", "2007.5",
                           "--step", "10", "-o", "/nonexistent/x.png"], capture_output=True, text=True, env=os.environ)
    assert done.returncode == 2
    assert done.stderr == "python3 -m zavik.plot: /nonexistent/x.png: No such file or directory\n"


def test_maps_a_scientist_would_send(model, tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib.image as mpimg

    import zavik.plot as zp

    # B_r at the core surface in uT, isogonic and isoclinic lines, a clipped regional map
    fig = zp.plot_map(model, "Br", time=2739.5, step=4.0, radius=3485.0, output=tmp_path / "br.png")
    assert "\u00b5T" in fig.axes[-1].get_xlabel()
    ds = model.grid(2739.5, step=4.0, radius=3485.0)
    shown = np.asarray(fig.axes[0].collections[0].get_array()).reshape(ds.Z.shape)
    assert np.allclose(shown, -ds.Z.values / 1e3, rtol=1e-15, atol=0)
    # D's scale spans the declinations of 60 S to 60 N to whole 10 degrees,
    # its lines every 10 degrees carry their values, a truncated sum says so.
    fig = zp.plot_map(model, "D", time=2739.5, step=4.0, output=tmp_path / "d.png", nmax=10)
    d = model.grid(2739.5, step=4.0, nmax=10)
    populated = np.abs(d.D.values[np.abs(d.lat.values) <= 60])
    top = 10.0 * np.ceil(populated.max() / 10.0)
    assert top < 180.0 and fig.axes[0].collections[0].get_clim() == (-top, top)
    labels = {t.get_text() for t in fig.axes[0].texts}
    assert {"agonic", "10", "-10", "20"} <= labels, labels
    assert "degrees 1-10 of 18" in fig.axes[0].get_title()
    assert "lines every 10 degrees" in fig.axes[-1].get_xlabel()
    fig = zp.plot_map(model, "I", time=2739.5, step=4.0, output=tmp_path / "i.png")
    assert {"dip equator", "60", "-60"} <= {t.get_text() for t in fig.axes[0].texts}
    assert "degrees" not in fig.axes[0].get_title().split(",")[1]
    zp.plot_map(model.grid(2739.5, step=1.0, region=(-30, 60, 20, 75)), "F", percentile=98,
                output=tmp_path / "europe.png")
    for name in ("br.png", "d.png", "i.png", "europe.png"):
        image = mpimg.imread(tmp_path / name)
        assert image.std() > 0.01, name
    with pytest.raises(ValueError, match="percentile"):
        zp.plot_map(ds, "F", percentile=100)
    # The shorelines have no seam through the South Pole, and reading them prints nothing.
    ccrs, cfeature = zp._cartopy()
    if cfeature is not None:
        lines = zp._shorelines(cfeature)
        assert min(min(y for _, y in line.coords) for line in lines.geoms) > -89.99
    done = subprocess.run([sys.executable, "-m", "zavik.plot", "--model", DEFAULT, "map", "--epoch", "2007.5",
                           "--step", "10", "-o", str(tmp_path / "quiet.png")], capture_output=True, text=True,
                          env=os.environ)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    fig = zp.plot_spectrum(model, 2739.5, radius=3485.0)
    ticks = fig.axes[0].get_xticks()
    assert np.array_equal(ticks, np.round(ticks))
