"""Model fits from Python: zavik.fit against the zavik fit command on the
same records, Model.to_shc read back, zavik.dask.fit on a two-process
cluster against the in-process fit, and the errors users meet."""

import os
import subprocess

import numpy as np
import pytest

import zavik

BIN = os.environ.get("ZAVIK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ZAVIK = os.path.join(BIN, "zavik")
IGRF = os.path.join(os.path.dirname(__file__), "..", "..", "data", "IGRF14.shc")


def satellite_records(rng, lon_first, n=3000):
    """Noise-free records of IGRF-14 at satellite heights over 2015-2019,
    scattered over the sphere (longitudes from lon_first over 360)."""
    t = rng.uniform(zavik.mjd2000(2015), zavik.mjd2000(2019), n)
    r = rng.uniform(6700, 6900, n)
    th = np.degrees(np.arccos(rng.uniform(-1, 1, n)))
    ph = rng.uniform(lon_first, lon_first + 360, n)
    return (t, r, th, ph) + tuple(zavik.Model(IGRF).synth_values(t, r, th, ph))


@pytest.fixture(scope="module")
def records():
    """Satellite-like records of IGRF-14 over 2015-2019 with 3 nT noise and
    gross outliers in B_radius, 1 nT noise in B_theta and B_phi."""
    rng = np.random.default_rng(5)
    n = 3000
    t, r, th, ph, br, bt, bp = satellite_records(rng, -180, n)
    br = br + rng.normal(0, 3, n)
    bt = bt + rng.normal(0, 1, n)
    bp = bp + rng.normal(0, 1, n)
    br[::40] += 400.0
    return t, r, th, ph, br, bt, bp


FIT = dict(nmax=13, order=4, knot_step=1.0, span=(zavik.mjd2000(2015), zavik.mjd2000(2019)), huber=1.5)


def surface_gap(a, b, span=(zavik.mjd2000(2015), zavik.mjd2000(2019))):
    rng = np.random.default_rng(9)
    t = rng.uniform(span[0], span[1], 500)
    th = rng.uniform(0, 180, 500)
    ph = rng.uniform(0, 360, 500)
    va, vb = a.synth_values(t, 6371.2, th, ph), b.synth_values(t, 6371.2, th, ph)
    return max(np.abs(x - y).max() for x, y in zip(va, vb))


def test_the_python_fit_gives_the_commands_model(records, tmp_path):
    t, r, th, ph, br, bt, bp = records
    th = 90.0 - (90.0 - th)  # the co-latitudes the command gets from the latitudes
    lines = ["time lat lon radius X Y Z sZ"]
    for i in range(t.size):
        lines.append(f"{t[i]!r} {90.0 - th[i]!r} {ph[i]!r} {r[i]!r} {-bt[i]!r} {bp[i]!r} {-br[i]!r} 3")
    (tmp_path / "data.txt").write_text("\n".join(lines) + "\n")
    done = subprocess.run([ZAVIK, "fit", "--nmax", "13", "--order", "4", "--knot-step", "1", "--span",
                           f"{FIT['span'][0]!r}/{FIT['span'][1]!r}", "--mjd2000", "--geocentric", "--huber", "1.5",
                           "-o", "cmd.shc", "data.txt"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    got = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, sigma={"B_radius": 3.0}, **FIT)
    command = zavik.Model(str(tmp_path / "cmd.shc"))
    assert surface_gap(got.model, command) < 1e-9
    # The outliers are down-weighted, the rest kept; misfits per component.
    assert np.all(got.weights["B_radius"][::40] < 0.1)
    assert np.median(got.weights["B_theta"]) == 1.0
    assert set(got.misfits) == {"B_radius", "B_theta", "B_phi"}
    assert got.misfits["B_radius"]["count"] == t.size
    assert got.iterations > 1
    # Model.to_shc reads back to the same spline.
    got.model.to_shc(tmp_path / "py.shc", comment="a test fit")
    back = zavik.Model(str(tmp_path / "py.shc"))
    assert surface_gap(got.model, back) < 1e-9
    assert (tmp_path / "py.shc").read_text().startswith("# a test fit")


def test_scalar_data_fit_from_a_start(records):
    t, r, th, ph, br, bt, bp = records
    truth = zavik.Model(IGRF)
    F = np.sqrt(br ** 2 + bt ** 2 + bp ** 2)
    with pytest.raises(ValueError, match="scalar data \\(F\\) alone need a starting model \\(start=Model\\)"):
        zavik.fit(t, r, th, ph, F=F, **FIT)
    got = zavik.fit(t, r, th, ph, F=F, start=truth, **FIT)
    assert got.misfits["F"]["count"] == t.size
    assert set(got.residuals) == {"F"}


def test_errors_users_meet(records):
    t, r, th, ph, br, bt, bp = records
    cases = [
        (dict(), "no data"),
        (dict(B_radius=br, sigma=-1.0), "sigma"),
        (dict(B_radius=br, sigma={"Bz": 1.0}), "no component 'Bz'"),
        (dict(B_radius=br, huber="soft"), "huber"),
        (dict(B_radius=br, lambda_t=-1.0), "lambda_t"),
        # refused before the system is made, with the size it needs
        (dict(B_radius=br, nmax=999), "parameters \\(degree 999, .* need .* GB, more than the .* GB of memory"),
    ]
    for extra, message in cases:
        kw = dict(FIT, **extra)
        with pytest.raises(ValueError, match=message):
            zavik.fit(t, r, th, ph, **kw)
    with pytest.raises(ValueError, match="holds no data: give some temporal or spatial regularisation "
                                         "\\(lambda_t=, lambda_s=\\)"):
        zavik.fit(t, r, th, ph, B_radius=br, nmax=13, order=4, knot_step=1.0,
                  span=(zavik.mjd2000(2015), zavik.mjd2000(2022)), huber=None)


def test_dask_fit_equals_the_in_process_fit(records):
    distributed = pytest.importorskip("distributed")
    import dask.array as da

    import zavik.dask as zd

    t, r, th, ph, br, bt, bp = records
    F = np.sqrt(br ** 2 + bt ** 2 + bp ** 2)
    br, bt, bp, F = br.copy(), bt.copy(), bp.copy(), F.copy()
    bt[::3] = bp[::3] = br[::3] = np.nan  # F alone there, Gauss-Newton with Huber weights
    F[1::3] = np.nan
    kw = dict(FIT, sigma={"B_radius": 3.0})
    want = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, F=F, covariance=True, scale_errors=True, **kw)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        with distributed.Client(c):
            got = zd.fit(da.from_array(t, chunks=700), r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, F=F,
                         covariance=True, scale_errors=True, **kw)
            residual = got.residuals["B_radius"].compute()
    # The covariance of the chunks' summed equations, and its scale, are the in-process fit's.
    assert got.error_scale == pytest.approx(want.error_scale, rel=1e-9)
    np.testing.assert_allclose(got.covariance.band, want.covariance.band, rtol=1e-7,
                               atol=1e-9 * np.abs(want.covariance.band).max())
    assert got.iterations == want.iterations
    a, b = want.model.coeffs, got.model.coeffs
    assert np.abs(a - b).max() <= 1e-10 * np.abs(a).max()
    assert np.allclose(residual, want.residuals["B_radius"], rtol=0, atol=1e-8, equal_nan=True)
    for name, m in want.misfits.items():
        assert got.misfits[name]["count"] == m["count"]
        assert abs(got.misfits[name]["rms"] - m["rms"]) <= 1e-9 * m["rms"]


SITES = {"AAA": (40.1, 254.8, 1682.0, (120.0, -35.0, 310.0)), "BBB": (-20.5, 30.2, 200.0, (-80.0, 12.5, -150.0))}


def station_files(tmp_path):
    """Two synthetic daily IAGA-2002 stations: IGRF-14 plus constant biases
    (SITES), over 2015-2018. Returns their paths."""
    truth = zavik.Model(IGRF)
    days = np.arange(zavik.mjd2000(2015), zavik.mjd2000(2019)) + 0.5
    paths = []
    for code, (lat, lon, elevation, bias) in SITES.items():
        x, y, z = truth.field(days, lat, lon, elevation / 1000.0)
        lines = [" Format                 IAGA-2002                                    |",
                 f" IAGA CODE              {code}                                          |",
                 f" Geodetic Latitude      {lat}                                         |",
                 f" Geodetic Longitude     {lon}                                        |",
                 f" Elevation              {elevation}                                       |",
                 " Reported               XYZF                                         |",
                 " Data Interval Type     1-day                                        |",
                 f"DATE       TIME         DOY     {code}X      {code}Y      {code}Z      {code}F   |"]
        stamps = zavik._mjd_datetime(days)
        for k in range(days.size):
            stamp = str(stamps[k].astype("datetime64[ms]")).replace("T", " ")
            doy = (stamps[k].astype("datetime64[D]") - stamps[k].astype("datetime64[Y]")).astype(int) + 1
            lines.append(f"{stamp} {doy:03d}   {x[k] + bias[0]:10.2f}{y[k] + bias[1]:10.2f}{z[k] + bias[2]:10.2f}"
                         "  99999.00")
        (tmp_path / f"{code}.day").write_text("\n".join(lines) + "\n")
        paths.append(str(tmp_path / f"{code}.day"))
    return paths


def test_observatory_biases(tmp_path):
    """Two synthetic daily stations beside noise-free satellite records:
    the biases come back."""
    truth = zavik.Model(IGRF)
    t, r, th, ph, br, bt, bp = satellite_records(np.random.default_rng(8), 0)
    datasets = [zavik.read_iaga2002(p) for p in station_files(tmp_path)]
    rates = [truth.residuals(ds, sv=True) for ds in datasets]
    got = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, observatories=datasets, sv=rates,
                    **dict(FIT, huber=None))
    assert got.misfits["dX"]["count"] == sum(ds.sizes["time"] for ds in rates)
    assert got.misfits["dX"]["rms"] < 0.05
    found = {(s, c): (v, e) for s, c, v, e in got.biases}
    assert len(found) == 6
    # Their full covariance: symmetric, the squared errors on its diagonal.
    cov = got.bias_covariance
    assert cov.shape == (6, 6) and np.array_equal(cov, cov.T)
    assert np.allclose(np.diag(cov), [e * e for _, _, _, e in got.biases], rtol=1e-14, atol=0)
    for code, (lat, lon, elevation, bias) in SITES.items():
        # The biases in the station's geodetic frame, as the files give them.
        for c, w in zip("XYZ", bias):
            assert abs(found[(code, c)][0] - w) < 0.05, (code, c, found[(code, c)], w)
    assert surface_gap(got.model, truth) < 0.05


def test_the_command_and_python_fit_observatories_alike(tmp_path):
    """The same satellite records, station files and their secular
    variation (as zavik residuals --sv writes it) fitted by the command
    and by zavik.fit, with a span that leaves records out: the same
    model, the same biases and standard errors to the command's digits,
    the same count left out."""
    truth = zavik.Model(IGRF)
    t, r, th, ph, br, bt, bp = satellite_records(np.random.default_rng(3), 0, n=1500)
    t = np.round(t * 86400000.0) / 86400000.0  # to the millisecond, as the times are written
    stamps = zavik._mjd_datetime(t).astype("datetime64[ms]")
    lines = ["time lat lon radius X Y Z"]
    for i in range(t.size):
        lines.append(f"{stamps[i]} {90.0 - th[i]!r} {ph[i]!r} {r[i]!r} {-bt[i]!r} {bp[i]!r} {-br[i]!r}")
    (tmp_path / "data.txt").write_text("\n".join(lines) + "\n")
    paths = station_files(tmp_path)
    sv_files = []
    for p in paths:
        done = subprocess.run([ZAVIK, "residuals", "--model", IGRF, "--sv", "--precision", "9", p],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        sv_files.append(p + ".sv")
        open(sv_files[-1], "w").write(done.stdout)
    span = (zavik.mjd2000(2015, 7, 1), zavik.mjd2000(2018, 6, 30))
    done = subprocess.run([ZAVIK, "fit", "--nmax", "8", "--order", "4", "--knot-step", "1", "--span",
                           "2015-07-01/2018-06-30", "--geocentric", "--huber", "off", "-o", "cmd.shc",
                           "data.txt", *paths, *sv_files], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    datasets = [zavik.read_iaga2002(p) for p in paths]
    rates = [truth.residuals(ds, sv=True) for ds in datasets]
    with pytest.warns(UserWarning, match="records outside the span") as warned:
        got = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, observatories=datasets, sv=rates,
                        nmax=8, order=4, knot_step=1.0, span=span, huber=None)
    skipped = int(str(warned[0].message).split()[0])
    assert f"zavik: {skipped} records outside the span" in done.stderr
    command = zavik.Model(str(tmp_path / "cmd.shc"))
    assert surface_gap(got.model, command, span) < 1e-6
    shown = [line.split()[1:] for line in open(tmp_path / "cmd.shc") if line.startswith("# AAA ") or
             line.startswith("# BBB ")]
    assert sorted(shown) == sorted([s, c, f"{v:.3f}", f"{e:.3f}"] for s, c, v, e in got.biases)


def test_dask_fit_takes_observatories_and_their_secular_variation(tmp_path):
    """zavik.dask.fit with observatory Datasets and their SV (one chunk of
    their own) gives the in-process fit: the model, the biases and their
    covariance, the SV misfits."""
    import dask
    import dask.array as da

    import zavik.dask as zd

    truth = zavik.Model(IGRF)
    t, r, th, ph, br, bt, bp = satellite_records(np.random.default_rng(8), 0)
    datasets = [zavik.read_iaga2002(p) for p in station_files(tmp_path)]
    rates = [truth.residuals(ds, sv=True) for ds in datasets]
    kw = dict(FIT, huber=None)
    want = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, observatories=datasets, sv=rates, **kw)
    with dask.config.set(scheduler="threads"):
        got = zd.fit(da.from_array(t, chunks=1000), r, th, ph, B_radius=br, B_theta=bt, B_phi=bp,
                     observatories=datasets, sv=rates, **kw)
    a, b = want.model.coeffs, got.model.coeffs
    assert np.abs(a - b).max() <= 1e-9 * np.abs(a).max()
    assert len(got.biases) == len(want.biases) == 6
    for (s1, c1, v1, e1), (s2, c2, v2, e2) in zip(want.biases, got.biases):
        assert (s1, c1) == (s2, c2) and abs(v1 - v2) < 1e-7 and abs(e1 - e2) < 1e-9
    assert np.allclose(got.bias_covariance, want.bias_covariance, rtol=1e-8, atol=1e-14)
    for name in ("dX", "dY", "dZ", "B_theta"):
        assert got.misfits[name]["count"] == want.misfits[name]["count"], name
        # The data are the model's own: misfits of some 1e-4 nT are rounding,
        # equal to 1e-9 nT whatever the order the two fits summed them in.
        assert abs(got.misfits[name]["rms"] - want.misfits[name]["rms"]) <= 1e-8 * want.misfits[name]["rms"] + 1e-9


def test_observatory_records_take_a_declination_baseline():
    """A relative-E file without its baseline gives no X or Y to a fit (a
    warning says why); with declination_base it gives both, in the
    station's geodetic frame."""
    adj = zavik.read_iaga2002(os.path.join(os.path.dirname(IGRF), "iaga2002", "BOU202005adj.min"))
    with pytest.warns(UserWarning, match="relative to a declination baseline"):
        bare = zavik._observatory_records([adj])[0]
    assert np.isnan(bare["x"]).all() and np.isnan(bare["y"]).all()
    based = zavik._observatory_records([adj], declination_base=8.2)[0]
    present = np.isfinite(adj["H"].values) & np.isfinite(adj["E"].values)
    assert np.count_nonzero(np.isfinite(based["x"])) == np.count_nonzero(present) > 0
    assert np.count_nonzero(np.isfinite(based["y"])) == np.count_nonzero(present)
    assert based["sin_delta"][0] != 0.0


def test_coefficient_errors_are_calibrated_by_simulation_and_halve_with_twice_the_data():
    """The posterior standard deviations of a plain least-squares fit
    against the spread of 100 fits of the same records with fresh Gaussian
    noise of the stated sigma; and twice the data give 1/sqrt(2) of them."""
    rng = np.random.default_rng(21)
    n, sigma = 1500, 2.0
    opts = dict(nmax=3, order=4, knot_step=1.0, span=(zavik.mjd2000(2015), zavik.mjd2000(2019)), huber=None)
    t, r, th, ph, br, bt, bp = satellite_records(rng, -180, n)
    truth = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, **opts).model  # in the model's own space
    br, bt, bp = truth.synth_values(t, r, th, ph)
    first = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, sigma=sigma, covariance=True, **opts)
    errors = first.coefficient_errors
    assert errors.shape == (15, 7) and np.all(errors > 0)
    c = first.covariance
    dense = c.dense()
    assert np.allclose(np.sqrt(np.diag(dense)).reshape(7, 15).T, errors)
    # 30 places and times where the predicted field's errors are checked.
    pt = rng.uniform(zavik.mjd2000(2015), zavik.mjd2000(2019), 30)
    pr, pth, pph = np.full(30, 6371.2), rng.uniform(5, 175, 30), rng.uniform(0, 360, 30)
    fits, fields = [], []
    for _ in range(100):
        noisy = [b + rng.normal(0, sigma, n) for b in (br, bt, bp)]
        m = zavik.fit(t, r, th, ph, B_radius=noisy[0], B_theta=noisy[1], B_phi=noisy[2], sigma=sigma, **opts).model
        fits.append(np.asarray(m.coeffs).reshape(15, 7))  # (ncoef, nbasis)
        fields.append(np.array(m.synth_values(pt, pr, pth, pph)))
    spread = np.std(np.array(fits), axis=0, ddof=1)
    ratio = spread / errors
    assert abs(np.sqrt(np.mean(ratio ** 2)) - 1.0) < 0.1, np.sqrt(np.mean(ratio ** 2))
    inside = np.abs(np.array(fits) - np.mean(fits, axis=0)) < errors
    assert abs(inside.mean() - 0.68) < 0.03, inside.mean()
    # The predicted components: their spread over the realisations against
    # the propagated standard deviations, RMS over places and components.
    predicted = np.array(first.field_errors(pt, pr, pth, pph))
    field_ratio = np.std(np.array(fields), axis=0, ddof=1) / predicted
    assert abs(np.sqrt(np.mean(field_ratio ** 2)) - 1.0) < 0.1, np.sqrt(np.mean(field_ratio ** 2))
    inside = np.abs(np.array(fields) - np.mean(fields, axis=0)) < predicted
    assert abs(inside.mean() - 0.68) < 0.03, inside.mean()
    # The elements: X, Y, Z are the components' own; H, F, D, I by the
    # linearisation, against their spread over the realisations.
    e = first.element_errors(pt, pr, pth, pph)
    assert np.allclose(e["sX"], predicted[1]) and np.allclose(e["sZ"], predicted[0])
    X, Y, Z = -np.array(fields)[:, 1], np.array(fields)[:, 2], -np.array(fields)[:, 0]
    H = np.hypot(X, Y)
    for name, v in (("H", H), ("F", np.sqrt(H * H + Z * Z)), ("D", np.degrees(np.arctan2(Y, X)))):
        r_el = np.std(v, axis=0, ddof=1) / e["s" + name]
        assert abs(np.sqrt(np.mean(r_el ** 2)) - 1.0) < 0.15, (name, np.sqrt(np.mean(r_el ** 2)))
    # Twice the records, from the same spread of places and times.
    t2, r2, th2, ph2, *_ = satellite_records(rng, -180, n)
    T, R, TH, PH = (np.concatenate([a, b]) for a, b in ((t, t2), (r, r2), (th, th2), (ph, ph2)))
    B = truth.synth_values(T, R, TH, PH)
    double = zavik.fit(T, R, TH, PH, B_radius=B[0], B_theta=B[1], B_phi=B[2], sigma=sigma, covariance=True, **opts)
    assert abs(np.median(double.coefficient_errors / errors) - 1 / np.sqrt(2)) < 0.05 / np.sqrt(2)


def test_scale_errors_takes_the_misfit_per_degree_of_freedom():
    """Noise of 2 nT fitted with a stated sigma of 1 nT: the stated errors
    are half the true ones, and scale_errors puts them right (s^2 near 4)."""
    rng = np.random.default_rng(23)
    n = 2000
    opts = dict(nmax=3, order=4, knot_step=1.0, span=(zavik.mjd2000(2015), zavik.mjd2000(2019)), huber=None,
                covariance=True)
    t, r, th, ph, br, bt, bp = satellite_records(rng, -180, n)
    # A truth in the model's own space, so that the residuals are the noise.
    truth = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, **opts).model
    noisy = [b + rng.normal(0, 2.0, n) for b in truth.synth_values(t, r, th, ph)]
    stated = zavik.fit(t, r, th, ph, B_radius=noisy[0], B_theta=noisy[1], B_phi=noisy[2], sigma=1.0, **opts)
    true = zavik.fit(t, r, th, ph, B_radius=noisy[0], B_theta=noisy[1], B_phi=noisy[2], sigma=2.0, **opts)
    scaled = zavik.fit(t, r, th, ph, B_radius=noisy[0], B_theta=noisy[1], B_phi=noisy[2], sigma=1.0,
                       scale_errors=True, **opts)
    assert stated.error_scale == 1.0 and abs(scaled.error_scale - 4.0) < 0.3, scaled.error_scale
    assert np.allclose(stated.coefficient_errors, true.coefficient_errors / 2.0, rtol=1e-9)
    assert np.allclose(scaled.coefficient_errors, true.coefficient_errors, rtol=0.05)


def test_the_commands_covariance_file_gives_the_fits_errors_everywhere(tmp_path):
    """zavik fit --covariance FILE.nc, read back by zavik.Model(path,
    covariance=) and by zavik point --covariance, gives the errors
    zavik.fit(covariance=True) gives on the same records."""
    rng = np.random.default_rng(21)
    t, r, th, ph, br, bt, bp = satellite_records(rng, -180, 1500)
    br, bt, bp = (b + rng.normal(0, 2, b.size) for b in (br, bt, bp))
    lines = ["time lat lon radius X Y Z sX sY sZ"]
    for i in range(t.size):
        lines.append(f"{t[i]!r} {90.0 - th[i]!r} {ph[i]!r} {r[i]!r} {-bt[i]!r} {bp[i]!r} {-br[i]!r} 2 2 2")
    (tmp_path / "data.txt").write_text("\n".join(lines) + "\n")
    opts = ["--nmax", "6", "--order", "3", "--knot-step", "2", "--span", f"{zavik.mjd2000(2015)!r}/{zavik.mjd2000(2019)!r}",
            "--mjd2000", "--geocentric", "--huber", "off", "-o", "m.shc", "--covariance", "m.nc", "data.txt"]
    done = subprocess.run([ZAVIK, "fit"] + opts, cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "# covariance: m.nc" in (tmp_path / "m.shc").read_text()
    got = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, sigma=2.0, nmax=6, order=3, knot_step=2.0,
                    span=(zavik.mjd2000(2015), zavik.mjd2000(2019)), huber=None, covariance=True)
    model = zavik.Model(str(tmp_path / "m.shc"), covariance=str(tmp_path / "m.nc"))
    np.testing.assert_allclose(model.covariance.band, got.covariance.band, rtol=1e-8, atol=1e-12)
    where = (np.array([5500.0, 6000.5, 6900.0]), np.array([6371.2, 6800.0, 3485.0]), np.array([10.0, 90.0, 150.0]),
             np.array([0.0, 100.0, -70.0]))
    ours, theirs = model.element_errors(*where), got.element_errors(*where)
    for k in ours:
        np.testing.assert_allclose(ours[k], theirs[k], rtol=1e-6)
    # Records read again in blocks at every iteration give the same covariance.
    blocks = subprocess.run([ZAVIK, "fit", "--block-records", "400"] + opts[:-5] + ["-o", "b.shc", "--covariance", "b.nc",
                                                                                    "data.txt"],
                            cwd=tmp_path, capture_output=True, text=True)
    assert blocks.returncode == 0, blocks.stderr
    in_blocks = zavik.Model(str(tmp_path / "b.shc"), covariance=str(tmp_path / "b.nc"))
    np.testing.assert_allclose(in_blocks.covariance.band, model.covariance.band, rtol=1e-9, atol=1e-15)
    # The file names every parameter (xarray reads it as NetCDF).
    import xarray as xr
    with xr.open_dataset(tmp_path / "m.nc") as f:
        assert f.attrs["Conventions"] == "CF-1.8" and f["covariance_band"].attrs["units"] == "nT2"
        assert list(f["degree"].values[:8]) == [1, 1, 1, 2, 2, 2, 2, 2]
        assert list(f["order"].values[:8]) == [0, 1, 1, 0, 1, 1, 2, 2]
        assert list(f["coefficient"].values[:4]) == [0, 0, 1, 0]
    # zavik point --covariance at the same places, geocentric.
    text = "\n".join(f"{a!r} {90.0 - c!r} {d!r} {b!r}" for a, b, c, d in zip(*where)) + "\n"
    (tmp_path / "at.txt").write_text(text)
    out = subprocess.run([ZAVIK, "point", "--model", "m.shc", "--covariance", "m.nc", "--mjd2000", "--geocentric",
                          "--precision", "6", "--no-header", "at.txt"], cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    printed = np.array([line.split()[11:18] for line in out.stdout.splitlines()], float)
    for j, k in enumerate(["sX", "sY", "sZ", "sH", "sF", "sD", "sI"]):
        np.testing.assert_allclose(printed[:, j], ours[k], rtol=1e-5, atol=1e-6)
    # zavik spectrum --covariance: (n+1) (a/r)^(2n+4) sum_m of the coefficients' variances at the epoch.
    out = subprocess.run([ZAVIK, "spectrum", "--model", "m.shc", "--covariance", "m.nc", "--epoch", "2017-07-02T12:00", "--radius",
                          "3485"], cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    rows = np.array([line.split() for line in out.stdout.splitlines()[1:]], float)
    first, values = zavik._zavik.spline_basis(model=model._m, mjd=np.array([zavik.mjd2000(2017, 7, 2, 12)]), deriv=0)
    b = np.zeros(model.covariance.nbasis)
    b[int(first[0]):int(first[0]) + values.shape[1]] = values[0]
    dense, nc = model.covariance.dense(), model.covariance.ncoef
    var = np.array([b @ dense[q::nc, q::nc] @ b for q in range(nc)])
    for n in range(1, 7):
        q = slice(n * n - 1, (n + 1) ** 2 - 1)
        assert rows[n - 1, 2] == pytest.approx((n + 1) * (6371.2 / 3485.0) ** (2 * n + 4) * var[q].sum(), rel=1e-9)
    # zavik.plot.plot_spectrum(errors=True) draws the same standard deviations' spectrum.
    import matplotlib
    matplotlib.use("Agg")
    from zavik import plot as zplot
    fig = zplot.plot_spectrum(model, zavik.mjd2000(2017, 7, 2, 12), radius=3485.0, errors=True)
    np.testing.assert_allclose(fig.axes[0].lines[1].get_ydata(), rows[:, 2], rtol=1e-9)
    # zavik grid --covariance: sX .. sI beside the elements, as element_errors gives them at the nodes.
    out = subprocess.run([ZAVIK, "grid", "--model", "m.shc", "--covariance", "m.nc", "--epoch", "2017-07-02T12:00",
                          "--radius", "6500", "--step", "30", "--precision", "6", "-o", "-"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    nodes = np.array([line.split() for line in out.stdout.splitlines()], float)
    errs = model.element_errors(np.full(len(nodes), zavik.mjd2000(2017, 7, 2, 12)), 6500.0, 90.0 - nodes[:, 1],
                                nodes[:, 0])
    for j, k in enumerate(["sX", "sY", "sZ", "sH", "sF", "sD", "sI"]):
        np.testing.assert_allclose(nodes[:, 9 + j], errs[k], rtol=1e-5, atol=2e-6)
    # With --rates, the rates' own: sdX, sdY, sdZ those of the first time derivative.
    out = subprocess.run([ZAVIK, "point", "--model", "m.shc", "--covariance", "m.nc", "--rates", "--mjd2000",
                          "--geocentric", "--precision", "6", "--no-header", "at.txt"], cwd=tmp_path, capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    printed = np.array([line.split()[25:28] for line in out.stdout.splitlines()], float)
    sbr, sbt, sbp = model.field_errors(*where, deriv=1)
    np.testing.assert_allclose(printed, np.column_stack([sbt, sbp, sbr]), rtol=1e-5, atol=1e-6)
    # Another model's covariance is refused; so are --scale-errors without a covariance file.
    wrong = subprocess.run([ZAVIK, "point", "--model", "igrf14", "--covariance", "m.nc", "at.txt"], cwd=tmp_path,
                           capture_output=True, text=True)
    assert wrong.returncode == 2 and "the covariance of another model" in wrong.stderr
    with pytest.raises(ValueError, match="another model"):
        zavik.Model(IGRF, covariance=str(tmp_path / "m.nc"))


def test_wmm2025_errors_are_the_published_error_model():
    out = subprocess.run([ZAVIK, "point", "--model", "wmm2025", "--errors", "--no-header"], input="2026-01-01 40 20 0\n",
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    v = [float(x) for x in out.stdout.split()[4:]]
    h = v[3]
    assert v[7:12] == [137.0, 89.0, 141.0, 133.0, 138.0]
    assert abs(v[12] - np.sqrt(0.26 ** 2 + (5417.0 / h) ** 2)) < 6e-6 and v[13] == 0.2
    refused = subprocess.run([ZAVIK, "point", "--model", "igrf14", "--errors"], input="2026-01-01 40 20 0\n",
                             capture_output=True, text=True)
    assert refused.returncode == 2 and "WMM2025" in refused.stderr


def test_huber_fits_with_outliers_are_calibrated_too():
    """100 Huber fits of records with Gaussian noise of the stated sigma and
    2% outliers of 30 sigma in B_radius: the spread of the predicted field
    at 30 places against the errors the fits give (their final weights
    taken as fixed), RMS over places and components; and 68% within one."""
    rng = np.random.default_rng(33)
    n, sigma = 1500, 2.0
    opts = dict(nmax=3, order=4, knot_step=1.0, span=(zavik.mjd2000(2015), zavik.mjd2000(2019)))
    t, r, th, ph, br, bt, bp = satellite_records(rng, -180, n)
    truth = zavik.fit(t, r, th, ph, B_radius=br, B_theta=bt, B_phi=bp, huber=None, **opts).model
    br, bt, bp = truth.synth_values(t, r, th, ph)
    pt = rng.uniform(zavik.mjd2000(2015), zavik.mjd2000(2019), 30)
    pr, pth, pph = np.full(30, 6371.2), rng.uniform(5, 175, 30), rng.uniform(0, 360, 30)
    fields, predicted = [], []
    for _ in range(100):
        b = [x + rng.normal(0, sigma, n) for x in (br, bt, bp)]
        b[0] = b[0] + np.where(rng.random(n) < 0.02, rng.choice([-1.0, 1.0], n) * 30 * sigma, 0.0)
        res = zavik.fit(t, r, th, ph, B_radius=b[0], B_theta=b[1], B_phi=b[2], sigma=sigma, huber=1.5, covariance=True,
                        **opts)
        fields.append(np.array(res.model.synth_values(pt, pr, pth, pph)))
        predicted.append(np.array(res.field_errors(pt, pr, pth, pph)))
    predicted = np.mean(predicted, axis=0)
    ratio = np.std(np.array(fields), axis=0, ddof=1) / predicted
    assert abs(np.sqrt(np.mean(ratio ** 2)) - 1.0) < 0.1, np.sqrt(np.mean(ratio ** 2))
    inside = np.abs(np.array(fields) - np.mean(fields, axis=0)) < predicted
    assert abs(inside.mean() - 0.68) < 0.03, inside.mean()
