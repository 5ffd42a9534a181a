"""The Python package against the zavik command, an independent NumPy
synthesis written here, its own identities, and the errors users meet;
pickling and models by name."""

import datetime
import math
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import zavik
from conftest import DEFAULT, IGRF14, numpy_synthesis, run_zavik


def test_import_leaves_matplotlib_and_dask_alone():
    code = "import sys, zavik; print('matplotlib' in sys.modules, 'dask' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ)
    assert out.stdout.strip() == "False False", out.stderr


def test_attributes(model):
    assert (model.nmin, model.nmax, model.order) == (1, 18, 6)
    assert model.knots.shape == (34,)
    assert model.coeffs.shape == (360, 28)
    assert model.span_mjd2000 == (0.0, 4199.0)
    assert model.span[0] == 2000.0
    assert model.radius == 3485.0
    assert model.source == DEFAULT
    default = zavik.Model()  # the toolkit's default: IGRF-14 by its catalogue name
    assert (default.nmax, default.span, default.source) == (13, (1900.0, 2030.0), "igrf14")


def test_synth_values_agree_with_the_command(model):
    rng = np.random.default_rng(1)
    n = 200
    t = rng.uniform(10, 4190, n)
    r = rng.uniform(3485, 8000, n)
    th = rng.uniform(0, 180, n)
    th[:2] = [0.0, 180.0]
    ph = rng.uniform(-180, 360, n)
    text = "".join(f"{ti!r} {90 - thi!r} {phi!r} {ri!r}\n" for ti, ri, thi, phi in zip(t, r, th, ph))
    for deriv in (0, 2):
        out = run_zavik(["point", "--model", DEFAULT, "--geocentric", "--mjd2000", "--no-header", "--precision", "17"]
                        + (["--deriv", str(deriv)] if deriv else []), text)
        rows = np.array([[float(v) for v in line.split()[4:7]] for line in out.splitlines()])
        br, bt, bp = model.synth_values(t, r, th, ph, deriv=deriv)
        f = np.sqrt(np.sum(rows ** 2, axis=1))
        for got, want in ((-bt, rows[:, 0]), (bp, rows[:, 1]), (-br, rows[:, 2])):
            assert np.max(np.abs(got - want) / f) < 1e-12


def test_synth_coeffs_and_spectrum_agree_with_the_command(model):
    t = zavik.mjd2000(2007, 7, 2, 12)
    c = model.synth_coeffs(t)
    assert c.shape == (360,)
    lines = run_zavik(["coeffs", "--model", DEFAULT, "--epoch", "2007.5"]).splitlines()
    assert np.allclose(c, [float(line.split()[2]) for line in lines], rtol=1e-14, atol=0)
    power = zavik.power_spectrum(c, radius=6371.2, reference_radius=model.radius)
    want = [float(line.split()[1]) for line in run_zavik(["spectrum", "--model", DEFAULT, "--epoch", "2007.5"]).splitlines()
            if not line.startswith("#")]
    assert np.allclose(power, want, rtol=1e-12, atol=0)
    assert model.synth_coeffs([t, t], nmax=2).shape == (2, 8)
    assert model.synth_coeffs(np.full((2, 3), t), deriv=1).shape == (2, 3, 360)


def test_broadcasting_and_grid_shapes(model):
    t = np.full((4, 1), 2000.0)
    br, bt, bp = model.synth_values(t, 6371.2, np.linspace(1, 179, 5), 30.0)
    assert br.shape == bt.shape == bp.shape == (4, 5)
    br, _, _ = model.synth_values(2000.0, 6371.2, np.linspace(0, 180, 7), np.linspace(0, 350, 36), grid=True)
    assert br.shape == (7, 36)
    br, _, _ = model.synth_values([2000.0, 2100.0], [6371.2, 3485.0], np.linspace(0, 180, 7), np.linspace(0, 350, 36),
                                  grid=True)
    assert br.shape == (2, 7, 36)
    single, _, _ = model.synth_values(2100.0, 3485.0, 90.0, 10.0)
    assert single.shape == ()
    assert br[1, 3, 1] == pytest.approx(float(single), rel=1e-14)


def test_pickling_by_value(model, tmp_path):
    copy_path = tmp_path / "m.cof"
    copy_path.write_bytes(open(DEFAULT, "rb").read())
    m = zavik.Model(copy_path)
    data = pickle.dumps(m)
    os.remove(copy_path)  # the copy travels without its file
    back = pickle.loads(data)
    assert np.array_equal(back.coeffs, m.coeffs)
    a = m.synth_values(1000.0, 6371.2, 45.0, 45.0)
    b = back.synth_values(1000.0, 6371.2, 45.0, 45.0)
    assert a == b


def test_field_geodetic_and_time_forms(model):
    a = model.field("2007-07-02T12:00", 52.07, 12.68, 0.078)
    b = model.field(np.datetime64("2007-07-02T12:00"), 52.07, 12.68, 0.078)
    c = model.field(datetime.datetime(2007, 7, 2, 12), 52.07, 12.68, 0.078)
    d = model.field(2739.5, 52.07, 12.68, 0.078)
    assert a == b == c == d
    line = run_zavik(["point", "--model", DEFAULT, "--precision", "17", "--no-header"], "2007.5 52.07 12.68 0.078\n")
    want = [float(v) for v in line.split()[4:7]]
    assert np.allclose(a, want, rtol=1e-13, atol=1e-9)
    H, F, D, I = zavik.elements(*a)
    assert F == pytest.approx(math.sqrt(sum(v * v for v in a)), rel=1e-15)
    rates = model.field(2739.5, 52.07, 12.68, 0.078, deriv=1)
    out = zavik.elements(*a, *rates)
    lo, hi = model.field(2739.0, 52.07, 12.68, 0.078), model.field(2740.0, 52.07, 12.68, 0.078)
    assert out[5] == pytest.approx((zavik.elements(*hi)[1] - zavik.elements(*lo)[1]) * 365.25, rel=1e-6)
    assert zavik.mjd2000(2007, 7, 2, 12) == 2739.5
    # ChaosMagPy's default: calendar years; 365.25-day years on request.
    assert zavik.dyear_to_mjd(2007.5) == 2739.5
    assert zavik.dyear_to_mjd(2024.5) == 8949.0
    assert zavik.dyear_to_mjd(2007.5, leap_year=False) == (7.5 * 365.25)
    assert zavik.mjd_to_dyear(zavik.dyear_to_mjd([2001.3, 1999.0])) == pytest.approx([2001.3, 1999.0], abs=1e-12)
    # Negative years with a fraction lie in the year below (the floor): the round trip holds.
    years = np.array([-0.1, -1.5, -100.25, 0.5])
    assert zavik.mjd_to_dyear(zavik.dyear_to_mjd(years)) == pytest.approx(years, abs=1e-12)
    assert zavik.dyear_to_mjd(-0.1) < zavik.dyear_to_mjd(0.0) < zavik.dyear_to_mjd(0.1)


def test_grid_dataset_matches_the_command_file(model, tmp_path):
    ds = model.grid("2007-03-01", step=10.0, radius=3485.0)
    assert list(ds.data_vars) == ["X", "Y", "Z", "H", "F", "D", "I"]
    assert ds.F.attrs["units"] == "nT" and ds.lon.attrs["units"] == "degrees_east"
    run_zavik(["grid", "--model", DEFAULT, "--epoch", "2007-03-01", "--step", "10", "--radius", "3485",
               "-o", str(tmp_path / "g.nc")])
    import xarray as xr

    cmd = xr.open_dataset(tmp_path / "g.nc")
    for name in ds.data_vars:  # the same engine and the same element formulas: equal to the bit
        assert np.array_equal(ds[name].values, cmd[name].values), name
    for key in ("Conventions", "epoch", "epoch_date", "radius_km", "derivative_order", "node_offset"):
        assert ds.attrs[key] == cmd.attrs[key], key
    ds.to_netcdf(tmp_path / "p.nc")
    back = xr.open_dataset(tmp_path / "p.nc")
    assert np.array_equal(back.F.values, ds.F.values)
    assert list(back.F.attrs["actual_range"]) == list(cmd.F.attrs["actual_range"])
    # A time given as a number (MJD2000) or a datetime: the epoch written as
    # the calendar decimal year it is, as zavik grid --epoch 2007.5 writes it.
    for t in (zavik.mjd2000(2007, 3, 1), np.datetime64("2007-03-01")):
        by_number = model.grid(t, step=10.0, radius=3485.0)
        run_zavik(["grid", "--model", DEFAULT, "--epoch", by_number.attrs["epoch"], "--step", "10", "--radius",
                   "3485", "-o", str(tmp_path / "n.nc")])
        with xr.open_dataset(tmp_path / "n.nc") as again:
            assert again.attrs["epoch"] == by_number.attrs["epoch"] != repr(zavik.mjd2000(2007, 3, 1))
            assert by_number.attrs["epoch_mjd2000"] == zavik.mjd2000(2007, 3, 1)
            assert again.attrs["epoch_mjd2000"] == pytest.approx(by_number.attrs["epoch_mjd2000"], abs=1e-9)
    sv = model.grid(2739.5, step=30.0, deriv=1)
    assert list(sv.data_vars) == ["X", "Y", "Z", "F"] and sv.attrs["derivative_order"] == 1
    assert sv.X.attrs["units"] == "nT/yr"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.synth_values(np.zeros(3), 6371.2, np.zeros(2), 0.0), "shapes do not broadcast"),
        (lambda m: m.synth_values(100.0, 6371.2, np.nan, 0.0), "theta: nan at index 0 is not a finite number"),
        (lambda m: m.synth_values(100.0, 0.0, 10.0, 0.0), "radius: 0.0 at index 0 is not above 0"),
        (lambda m: m.synth_values(9000.0, 6371.2, 10.0, 0.0), "outside the model span"),
        (lambda m: m.synth_values(100.0, 6371.2, 190.0, 0.0), "theta: 190.0 at index 0 is a co-latitude outside"),
        (lambda m: m.synth_coeffs(100.0, nmax=-1), "nmax"),
        (lambda m: m.synth_coeffs(100.0, deriv=1.5), "deriv"),
        (lambda m: m.field(100.0, 95.0, 0.0, 0.0), "lat: latitudes outside"),
        (lambda m: m.grid(100.0, step=0.7), "does not divide"),
        (lambda m: m.synth_values(100.0, 6371.2, 10.0, 0.0, threads=0), "threads"),
        # the arguments of code moved over from ChaosMagPy, each a ValueError naming it
        (lambda m: m.synth_coeffs(100.0, extrapolate="sideways"), "extrapolate: 'sideways'"),
        (lambda m: m.synth_coeffs(np.array([None, 1.0], dtype=object)), "time: None is not a time"),
        (lambda m: m.synth_coeffs(100.0, nmax=2**40), "nmax: 1099511627776 is not a whole number"),
        (lambda m: m.synth_coeffs(100.0, deriv=2**40), "deriv: 1099511627776 is not a whole number"),
        (lambda m: m.synth_values(100.0, 6371.2, 10.0, 0.0, threads=2**40), "threads: 1099511627776"),
        (lambda m: m.synth_coeffs(100.0, deriv=6), r"deriv: 6: the model's splines are of order 6"),
        (lambda m: m.synth_values(100.0, 6371.2, 10.0, 0.0, deriv=6), r"deriv: 6"),
        (lambda m: m.synth_coeffs(100.0, nmax=0), "nmax: 0 is below the model's lowest degree 1"),
        (lambda m: m.grid(np.array([100.0, 100.0])), "time: a grid is of one epoch"),
        (lambda m: m.grid(100.0, height=1e308), "height 1e\\+308 km is too large"),
        (lambda m: m.field(100.0, 0.0, 10.0, -7000.0), "past the Earth's centre"),
        (lambda m: zavik.power_spectrum(m.synth_coeffs(100.0), radius=0), "radius: 0 is not a radius"),
        (lambda m: zavik.power_spectrum(m.synth_coeffs(100.0), radius=-3485.0), "radius: -3485.0 is not a radius"),
        (lambda m: zavik.mjd2000(2001, 2, 30), "day: 30 is not a day of 2001-02"),
        (lambda m: zavik.mjd2000(2001, 1, 0), "day: 0 is not a day of 2001-01"),
        (lambda m: zavik.mjd2000(2001, 1, 1, 25), "hour: 25 is not a whole number from 0 to 23"),
        (lambda m: zavik.mjd2000(2007.5), "year: 2007.5 is not a whole number"),
        (lambda m: zavik.mjd2000(2001, 1, 1, 0, 0, 60), "second"),
    ],
)
def test_bad_input_raises_value_error(model, call, message):
    with pytest.raises(ValueError, match=message):
        call(model)


def test_bad_files_name_the_file_and_line(tmp_path):
    bad = tmp_path / "bad.shc"
    bad.write_text("1 1 2 2 1\n2000.0 2010.0\n1 0 1\n")
    with pytest.raises(ValueError, match=r"bad.shc, line 3: missing value"):
        zavik.Model(bad)
    with pytest.raises(ValueError, match="cannot read the file"):
        zavik.Model(tmp_path / "none.cof")
    other = tmp_path / "notes.txt"
    other.write_text("just some\ntext\n")
    with pytest.raises(ValueError, match=r"notes.txt, line 3: end of input"):
        zavik.Model(other)


def test_chaosmagpy_spellings_work(model):
    # deriv=None is the default; a list of ISO strings is a list of times.
    assert np.array_equal(model.synth_coeffs(100.0, deriv=None), model.synth_coeffs(100.0))
    two = model.synth_coeffs(["2005-01-01", "2006-01-01"])
    assert np.array_equal(two[1], model.synth_coeffs(zavik.mjd2000(2006, 1, 1)))


def test_error_kinds_are_exception_types(model):
    """A time outside the span is OutsideSpanError, a ValueError; a bad
    argument a plain ValueError; the toolkit's own faults RuntimeError."""
    assert issubclass(zavik.OutsideSpanError, ValueError)
    end = model.span_mjd2000[1]
    for call in (lambda: model.synth_values(end + 400.0, 6371.2, 10.0, 0.0),
                 lambda: model.synth_coeffs(end + 400.0),
                 lambda: model.field(end + 400.0, 10.0, 0.0, 0.0)):
        with pytest.raises(zavik.OutsideSpanError, match="outside the model span"):
            call()
    with pytest.raises(ValueError) as bad:
        model.synth_values(100.0, 0.0, 10.0, 0.0)
    assert not isinstance(bad.value, zavik.OutsideSpanError)
    with pytest.raises(RuntimeError, match="internal: no normal equations to sum"):
        zavik._zavik.fit_sum([])


def test_extrapolation_modes(model):
    start, end = model.span_mjd2000
    after, before = end + 400.0, start - 400.0
    with pytest.raises(ValueError, match="outside the model span"):
        model.synth_values(after, 6371.2, 10.0, 0.0)
    for off in (None, False, "off"):
        with pytest.raises(ValueError, match="outside the model span"):
            model.synth_coeffs(after, extrapolate=off)
    # constant: the end value; linear: the end value plus the end rate times the time past it
    at_end = model.synth_coeffs(end)
    rate = model.synth_coeffs(end, deriv=1)
    assert np.array_equal(model.synth_coeffs(after, extrapolate="constant"), at_end)
    assert np.allclose(model.synth_coeffs(after, extrapolate="linear"), at_end + rate * 400.0 / 365.25,
                       rtol=1e-13, atol=1e-9)
    assert np.allclose(model.synth_coeffs(before, extrapolate="linear", deriv=1), model.synth_coeffs(start, deriv=1),
                       rtol=1e-13, atol=1e-9)
    assert np.array_equal(model.synth_coeffs(after, extrapolate=True), model.synth_coeffs(after, extrapolate="spline"))
    # synth_values takes the same modes, in and beyond the span alike
    t = np.array([before, 100.0, after])
    for mode in ("spline", "constant", "linear", "quadratic", "cubic"):
        g = model.synth_coeffs(t, extrapolate=mode)
        got = model.synth_values(t, 6371.2, 40.0, 30.0, extrapolate=mode)
        for i in range(3):
            X, Y, Z = numpy_synthesis(g[i], 18, model.radius, 6371.2, 40.0, 30.0)
            assert np.allclose([got[0][i], got[1][i], got[2][i]], [-Z, -X, Y], rtol=1e-9, atol=1e-6), mode


def test_grid_values_come_from_the_grid_engine(model):
    theta, phi = np.linspace(0.0, 180.0, 19), np.linspace(-180.0, 180.0, 37)
    on_grid = model.synth_values(1000.0, 3485.0, theta, phi, grid=True)
    point = model.synth_values(np.array([1000.0]), 3485.0, theta, phi, grid=True)  # an array time: point by point
    assert on_grid[0].shape == (19, 37) and point[0].shape == (1, 19, 37)
    for a, b in zip(on_grid, point):
        assert np.allclose(a, b[0], rtol=0, atol=1e-12 * np.abs(b).max())
    two = model.synth_values([1000.0, 2000.0], 6371.2, theta, phi, grid=True)
    assert two[0].shape == (2, 19, 37)


def test_a_value_out_of_range_is_named_by_its_index(model):
    """A NaN, a radius not above 0, a co-latitude beyond the poles: the
    first bad value is named by its index, in process and under Dask (an
    index of the whole array, in the array's own form)."""
    da = pytest.importorskip("dask.array")
    import zavik.dask as zd

    th = np.full(300000, 45.0)
    th[250001] = np.nan
    th[250007] = 200.0
    with pytest.raises(ValueError, match=r"^theta: nan at index 250001 is not a finite number$"):
        model.synth_values(100.0, 6371.2, th, 0.0)
    got = zd.synth_values(model, 100.0, 6371.2, da.from_array(th, chunks=100000), 0.0)
    with pytest.raises(ValueError, match=r"^theta: nan at index 250001 is not a finite number$"):
        got[0].compute(scheduler="synchronous")
    r = np.full((20, 50), 6371.2)
    r[13, 27] = -1.0
    with pytest.raises(ValueError, match=r"^radius: -1.0 at index \(13, 27\) is not above 0 km$"):
        model.synth_values(100.0, r, 10.0, 0.0)
    got = zd.synth_values(model, 100.0, da.from_array(r, chunks=(7, 30)), 10.0, 0.0)
    with pytest.raises(ValueError, match=r"^radius: -1.0 at index \(13, 27\) is not above 0 km$"):
        got[0].compute(scheduler="synchronous")
    th[250001] = 45.0
    with pytest.raises(ValueError, match=r"^theta: 200.0 at index 250007 is a co-latitude outside 0 to 180"):
        model.synth_values(100.0, 6371.2, th, 0.0)


def test_a_bad_thread_setting_is_refused(model):
    code = "import zavik\ntry:\n zavik.Model().synth_values(100.0, 6371.2, 10.0, 0.0)\nexcept ValueError as e:\n print(e)\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, ZAVIK_THREADS="abc"))
    assert done.stdout == "ZAVIK_THREADS: 'abc' is not a whole number from 1 up\n", done.stderr


def test_the_readmes_python_block_gives_the_models_field(tmp_path, monkeypatch):
    """The README's Python block, run as it stands: the field of raw
    coefficients from synth_coeffs is the model's own field (the
    coefficients carry their radius), and a radius that contradicts what
    they carry is refused."""
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    start = readme.index("    import zavik\n    model = zavik.Model()")
    block = readme[start:readme.index("\n\n", start)]
    code = "\n".join(line[4:] for line in block.splitlines())
    monkeypatch.chdir(tmp_path)
    theta, phi = np.array([10.0, 52.0, 120.0, 170.0]), np.array([0.0, 12.7, 200.0, 359.0])
    space = {"theta": theta, "phi": phi}
    exec(compile(code, "README.md", "exec"), space)
    want = space["model"].synth_values(space["t"], 6371.2, theta, phi)
    for got, ref in zip((space["Br"], space["Bt"], space["Bp"]), want):
        assert np.allclose(got, ref, rtol=1e-12, atol=1e-9)
    assert abs(space["Br"][1]) < 1e5  # nT at the surface
    g = space["g"]
    assert g.reference_radius == space["model"].radius == 6371.2
    assert (g - g).reference_radius == g.reference_radius
    assert pickle.loads(pickle.dumps(g)).reference_radius == g.reference_radius
    with pytest.raises(ValueError, match="reference_radius: 3485.0 km, but the coefficients are given at 6371.2 km"):
        zavik.synth_values(g, 6371.2, theta, phi, reference_radius=3485.0)
    plain = np.asarray(g)
    a = zavik.synth_values(plain, 6371.2, theta, phi, reference_radius=space["model"].radius)
    assert np.allclose(a[0], want[0], rtol=1e-12)
    assert np.allclose(zavik.power_spectrum(g), zavik.power_spectrum(plain, reference_radius=6371.2))
    # Coefficients of a model at another radius (the coefficient file's 3485 km) keep theirs.
    cof = zavik.Model(DEFAULT).synth_coeffs(space["t"])
    with pytest.raises(ValueError, match="reference_radius: 6371.2 km, but the coefficients are given at 3485.0 km"):
        zavik.synth_values(cof, 6371.2, theta, phi, reference_radius=6371.2)


def test_span_is_in_the_models_own_years():
    """IGRF's whole-year times are calendar years (2025.0 is 2025-01-01 and
    gives the tabulated coefficients), CHAOS's and this toolkit's own SHC
    files years of 365.25 days; the span is given in calendar years
    (as zavik info gives it), through pickling too; calendar_years=False
    or True forces a convention."""
    igrf = zavik.Model(IGRF14)
    assert igrf.span == (1900.0, 2030.0)
    assert igrf.span_mjd2000 == (zavik.mjd2000(1900, 1, 1), zavik.mjd2000(2030, 1, 1))
    assert pickle.loads(pickle.dumps(igrf)).span == (1900.0, 2030.0)
    assert igrf.synth_coeffs(zavik.mjd2000(2025, 1, 1))[0] == pytest.approx(-29350.0, abs=1e-9)
    forced = zavik.Model(IGRF14, calendar_years=False)
    assert forced.span_mjd2000 == (-36525.0, 10957.5)  # 1899-12-31 to 2029-12-31T12:00 on the calendar
    assert forced.span == tuple(zavik.mjd_to_dyear(t) for t in forced.span_mjd2000)
    assert pickle.loads(pickle.dumps(forced)).span == forced.span
    chaos = zavik.Model(os.path.join(os.path.dirname(IGRF14), "CHAOS-8.1_core.shc"))
    # The file's 365.25-day years stay inside it: its span is given on the calendar.
    assert chaos.span_mjd2000[0] == pytest.approx((1997.10198494 - 2000.0) * 365.25, abs=1e-6)
    assert chaos.span[0] == pytest.approx(1997.1, abs=1e-8)
    assert zavik.Model(DEFAULT).span[0] == 2000.0
    with pytest.raises(TypeError, match="calendar_years: None, True or False"):
        zavik.Model(IGRF14, calendar_years="yes")


def test_models_by_name_and_their_sums(tmp_path, monkeypatch):
    """Names of the catalogue (any case) are models; a sum of models is
    the sum of their fields, whether named, listed or added; the catalogue
    lists the shipped models; a name that is nothing is refused."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    monkeypatch.delenv("ZAVIK_MODEL_PATH", raising=False)
    table = zavik.models()
    assert {"igrf14", "chaos-8.1", "chaos-8.1-core", "chaos-8.1-static", "wmm2015", "mf7"} <= set(table["name"])
    row = table[table["name"] == "chaos-8.1"].iloc[0]
    assert (row["kind"], row["nmin"], row["nmax"]) == ("main field", 1, 185)
    core, lith = zavik.Model("CHAOS-8.1-core"), zavik.Model("chaos-8.1-static")
    t = np.array([zavik.mjd2000(2010, 3, 1), zavik.mjd2000(2020, 7, 1, 12)])
    r, th, ph = np.array([6371.2, 6800.0]), np.array([30.0, 120.0]), np.array([10.0, -100.0])
    want = [a + b for a, b in zip(core.synth_values(t, r, th, ph), lith.synth_values(t, r, th, ph))]
    for whole in (zavik.Model("chaos-8.1"), core + lith, zavik.Model(["chaos-8.1-core", "chaos-8.1-static"]),
                  zavik.Model("chaos-8.1-core+chaos-8.1-static"), pickle.loads(pickle.dumps(core + lith))):
        assert whole.nmax == 185 and whole.span_mjd2000 == core.span_mjd2000
        for got, ref in zip(whole.synth_values(t, r, th, ph), want):
            assert np.allclose(got, ref, rtol=1e-12, atol=1e-9)
    assert zavik.Model("chaos-8.1").source == "chaos-8.1"
    wmm = zavik.Model("wmm2015")
    assert wmm.format == "wmm" and wmm.span == (2015.0, 2020.0)
    with pytest.raises(ValueError, match="'no-such-model' is neither a model of the catalogue nor a file"):
        zavik.Model("no-such-model")
    with pytest.raises(ValueError, match="different splines"):
        zavik.Model("igrf14") + core


def _gtx_undulation(path, lat, lon):
    """The EGM96 undulation read without PROJ: the .gtx grid's big-endian
    header and float rows from the south, bilinear."""
    import struct

    with open(path, "rb") as f:
        lat0, lon0, dlat, dlon, rows, cols = struct.unpack(">4d2i", f.read(40))
        values = np.frombuffer(f.read(), dtype=">f4").reshape(rows, cols).astype(float)
    y, x = (lat - lat0) / dlat, (lon - lon0) / dlon
    r, c = min(int(np.floor(y)), rows - 2), int(np.floor(x))
    fy, fx = y - r, x - c
    v = lambda i, j: values[i, j % cols]  # noqa: E731
    return (1 - fy) * ((1 - fx) * v(r, c) + fx * v(r, c + 1)) + fy * ((1 - fx) * v(r + 1, c) + fx * v(r + 1, c + 1))


def test_field_above_mean_sea_level_adds_the_geoid(model):
    """height_reference="msl": the field at H above the geoid is the field at
    H + N above the ellipsoid, N read from the grid independently."""
    grid = "/usr/share/proj/egm96_15.gtx"
    if not os.path.exists(grid):
        pytest.skip("no EGM96 grid (Debian's proj-data)")
    m = zavik.Model(IGRF14)
    lat, lon, h = np.array([52.07, 40.137, -33.9, 27.99]), np.array([12.675, -105.237, 18.4, 86.93]), np.array([0.078, 1.682, 0.0, 8.849])
    n = np.array([_gtx_undulation(grid, a, b) for a, b in zip(lat, lon)])
    t = zavik.mjd2000(2026, 6, 1)
    for got, want in zip(m.field(t, lat, lon, h, height_reference="msl"), m.field(t, lat, lon, h + n / 1000.0)):
        assert np.allclose(got, want, rtol=0, atol=1e-3)
    with pytest.raises(ValueError, match="height_reference: 'geoid' is not"):
        m.field(t, 0.0, 0.0, 0.0, height_reference="geoid")
