"""zavik.coords: the same numbers as zavik coords, broadcasting, round
trips and the errors users meet (the definitions themselves are tested
against their closed forms in the C++ suite)."""

import os
import subprocess

import numpy as np
import pytest

import zavik
import zavik.coords as coords

BIN = os.environ.get("ZAVIK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ZAVIK = os.path.join(BIN, "zavik")


def test_coords_equal_the_commands(tmp_path):
    records = [("2020-06-01T12:00", 52.07, 12.68, 0.078), ("2020-06-01T12:00", -12.0, -77.0, 3.3),
               ("2015-03-17T06:30", 69.6, 19.0, 0.0), ("2015-03-17T06:30", -45.0, 170.0, 400.0)]
    text = "".join(f"{t} {la!r} {lo!r} {h!r}\n" for t, la, lo, h in records)
    done = subprocess.run([ZAVIK, "coords", "--to", "qd,apex,mlt,dipole,conjugate,sun", "--precision", "12",
                           "--no-header"], input=text, capture_output=True, text=True,
                          env=dict(os.environ, XDG_DATA_HOME=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    rows = np.array([[float(v) for v in line.split()[4:]] for line in done.stdout.splitlines()])
    t = zavik.to_mjd2000(np.array([r[0] for r in records]))
    lat, lon, h = (np.array([r[k] for r in records]) for k in (1, 2, 3))
    qlat, qlon = coords.qd(t, lat, lon, h)
    malat, alon, ha = coords.apex(t, lat, lon, h)
    m = coords.mlt(t, qlon)
    clat, clon = coords.conjugate(t, lat, lon, h)
    dec, ra, hang, az, zen = coords.sun(t, lat, lon, h)
    for k, got in enumerate((qlat, qlon, malat, alon, ha, m)):
        assert np.allclose(got, rows[:, k], rtol=0, atol=1e-9, equal_nan=True), k
    assert np.allclose(clat, rows[:, 8], atol=1e-9) and np.allclose(clon, rows[:, 9], atol=1e-9)
    for k, got in enumerate((dec, ra, hang, az, zen)):
        assert np.allclose(got, rows[:, 10 + k], atol=1e-9), k
    # QD back to the places, within a metre.
    back_lat, back_lon = coords.geodetic(t, qlat, qlon, h)
    assert np.allclose(back_lat, lat, atol=1e-5) and np.allclose(back_lon, lon, atol=1e-5)


def test_broadcasting_models_and_errors():
    t = zavik.mjd2000(2020, 1, 1)
    lat = np.linspace(-60, 60, 5)[:, None]
    lon = np.array([0.0, 90.0, 200.0])[None, :]
    qlat, qlon = coords.qd(t, lat, lon, 0.0)
    assert qlat.shape == qlon.shape == (5, 3)
    assert np.all(np.diff(qlat[:, 0]) > 0)  # north stays north
    chaos = coords.qd(t, 52.07, 12.68, 0.0, model="chaos-8.1-core")
    assert abs(chaos[0] - coords.qd(t, 52.07, 12.68, 0.0)[0]) < 0.1  # two models of one field
    d = coords.dipole(t)
    assert 80.0 < d["pole_lat"] < 81.0 and d["dip_north"][0] > 85.0
    assert d["rotation"].shape == (3, 3)
    line = coords.trace_field_line(t, 52.07, 12.68, 0.0)
    assert line.shape[1] == 3 and abs(line[0, 2]) < 1e-6 and abs(line[-1, 2]) < 1e-6
    lat0, lon0 = coords.subsolar(t)
    assert -23.5 < lat0 < -22.9  # early January
    with pytest.raises(ValueError, match="outside the model span"):
        coords.qd(zavik.mjd2000(1850), 10.0, 10.0, 0.0)
    with pytest.raises(ValueError, match="not a place"):
        coords.qd(t, 95.0, 10.0, 0.0)


def test_maps_draw_qd_latitude_lines(tmp_path):
    pytest.importorskip("matplotlib")
    import zavik.plot as zp
    out = tmp_path / "qd.png"
    fig = zp.plot_map(zavik.Model(), element="Z", time=zavik.mjd2000(2020), step=5, graticule="qd", output=str(out))
    labels = {t.get_text() for t in fig.axes[0].texts}
    assert "QD equator" in labels and "60" in labels and "-60" in labels
    assert "QD latitude" in fig.axes[1].get_xlabel()
    assert out.stat().st_size > 10000
    with pytest.raises(ValueError, match="graticule"):
        zp.plot_map(zavik.Model(), element="Z", time=zavik.mjd2000(2020), step=5, graticule="apex")


def test_places_outside_the_coordinates_domain_are_refused():
    """QD latitudes beyond the poles and heights inside the Earth are
    refused, naming the first bad index, as qd refuses them."""
    with pytest.raises(ValueError, match="qdlat: 95.0 at index 1 is outside -90 to 90"):
        zavik.coords.geodetic(0.0, [10.0, 95.0], 0.0, 0.0)
    with pytest.raises(ValueError, match="height: -3000.0 km at index 0 is outside -11 to 100000 km"):
        zavik.coords.geodetic(0.0, 10.0, 0.0, -3000.0)
    with pytest.raises(ValueError, match="below -11 km: field lines are traced above"):
        zavik.coords.qd(0.0, 10.0, 0.0, -3000.0)


def test_the_conversions_apexpy_users_reach_for():
    """QD and modified-apex latitudes convert by their closed forms as the
    traced values do; mlt_to_qdlon inverts mlt; apex_to_geodetic inverts
    apex; the apex radius and modip by their definitions."""
    rng = np.random.default_rng(7)
    n = 40
    t = rng.uniform(zavik.mjd2000(2000, 1, 1), zavik.mjd2000(2025, 1, 1), n)
    lat, lon, h = rng.uniform(-75, 75, n), rng.uniform(-180, 180, n), rng.uniform(0, 500, n)
    qlat, qlon = coords.qd(t, lat, lon, h, exact=True)
    malat, alon, ha = coords.apex(t, lat, lon, h, height_ref=110.0, exact=True)
    ok = ~np.isnan(malat)
    assert ok.sum() > n // 2
    assert np.allclose(coords.qd_to_apex(qlat, h, height_ref=110.0)[ok], malat[ok], rtol=0, atol=1e-6)
    assert np.allclose(coords.apex_to_qd(malat, h, height_ref=110.0)[ok], qlat[ok], rtol=0, atol=1e-6)
    assert np.array_equal(np.isnan(coords.qd_to_apex(qlat, h)), ~ok)
    # The apex radius: the apex's distance in Earth radii of the definitions.
    assert np.allclose(coords.apex_radius(ha), (6371.009 + ha) / 6371.009)
    # MLT and back.
    m = coords.mlt(t, qlon)
    assert np.allclose(coords.mlt(t, coords.mlt_to_qdlon(t, m)), m, rtol=0, atol=1e-9)
    assert np.allclose(np.mod(coords.mlt_to_qdlon(t, m) - qlon + 180, 360) - 180, 0, atol=1e-9)
    # Modified-apex coordinates back to the places.
    back_lat, back_lon = coords.apex_to_geodetic(t[ok], malat[ok], alon[ok], h[ok])
    assert np.allclose(back_lat, lat[ok], atol=1e-5)
    assert np.allclose(np.mod(back_lon - lon[ok] + 180, 360) - 180, 0, atol=1e-5 / np.cos(np.radians(75)))
    # Modip: atan(I / sqrt(cos(lat))), I in radians; 0 on the dip equator.
    assert coords.modip(0.0, 10.0) == 0.0
    assert np.isclose(coords.modip(45.0, 60.0), np.degrees(np.arctan(np.pi / 4 / np.sqrt(0.5))), rtol=1e-14)
    assert coords.modip(np.array([10.0, -10.0]), 0.0).tolist() == [np.degrees(np.arctan(np.radians(10.0))),
                                                                  -np.degrees(np.arctan(np.radians(10.0)))]


def test_base_vectors_by_their_definitions():
    """At random places and dates: d_i . e_j = delta_ij, F = (f1 x f2) . k,
    e3 along the model's field (independently of the differences that make
    it: the field's direction comes from the synthesis), |e3| = D."""
    rng = np.random.default_rng(11)
    n = 200
    t = rng.uniform(zavik.mjd2000(2000, 1, 1), zavik.mjd2000(2025, 1, 1), n)
    lat, lon, h = rng.uniform(-70, 70, n), rng.uniform(-180, 180, n), rng.uniform(0, 400, n)
    b = coords.base_vectors(t, lat, lon, h, height_ref=110.0)
    ok = ~np.isnan(b["D"])
    assert ok.sum() > n // 2
    d = np.stack([b["d1"], b["d2"], b["d3"]], axis=1)[ok]
    e = np.stack([b["e1"], b["e2"], b["e3"]], axis=1)[ok]
    assert np.allclose(np.einsum("pik,pjk->pij", d, e), np.eye(3)[None], rtol=0, atol=1e-6)
    f1, f2 = b["f1"][ok], b["f2"][ok]
    assert np.allclose(b["F"][ok], f1[:, 0] * f2[:, 1] - f1[:, 1] * f2[:, 0])
    X, Y, Z = zavik.Model().field(t, lat, lon, h)
    field = np.stack([Y, X, -Z], axis=-1)[ok]  # east, north, up
    cosine = np.einsum("pk,pk->p", field, b["e3"][ok]) / np.linalg.norm(field, axis=-1) / b["D"][ok]
    assert np.all(np.arccos(np.clip(np.abs(cosine), -1, 1)) < 1e-5), np.arccos(np.abs(cosine)).max()
    assert np.allclose(np.linalg.norm(b["e3"][ok], axis=-1), b["D"][ok], rtol=1e-12)
    # The same places' coordinates as apex gives.
    malat, alon, ha = coords.apex(t, lat, lon, h, exact=True)
    assert np.allclose(b["malat"], malat, equal_nan=True) and np.allclose(b["apex_height"], ha)
    assert b["f1"].shape == (n, 2) and b["d1"].shape == (n, 3) and b["D"].shape == (n,)


def test_base_vectors_are_the_commands(tmp_path):
    records = [("2000-01-01", 60.0, 15.0, 100.0), ("2020-06-01T12:00", -33.9, 18.4, 350.0)]
    text = "".join(f"{t} {la!r} {lo!r} {h!r}\n" for t, la, lo, h in records)
    done = subprocess.run([ZAVIK, "coords", "--to", "base", "--height-ref", "300", "--precision", "14", "--csv"],
                          input=text, capture_output=True, text=True, env=dict(os.environ, XDG_DATA_HOME=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    names = lines[0].split(",")[4:]
    assert names[:5] == ["f1e", "f1n", "f2e", "f2n", "F"] and names[-1] == "D" and len(names) == 24
    rows = np.array([[float(v) for v in line.split(",")[4:]] for line in lines[1:]])
    t = zavik.to_mjd2000(np.array([r[0] for r in records]))
    b = coords.base_vectors(t, [r[1] for r in records], [r[2] for r in records], [r[3] for r in records],
                            height_ref=300.0)
    want = np.hstack([b["f1"], b["f2"], b["F"][:, None]] + [b[k] for k in ("d1", "d2", "d3", "e1", "e2", "e3")] +
                     [b["D"][:, None]])
    # (the command converts its records to geocentric places and back: the
    # differences move by the round trip's 1e-12 times R_E / step)
    assert np.allclose(rows, want, rtol=0, atol=1e-8)


def test_mapped_places_are_the_commands(tmp_path):
    records = [("2010-03-01", 45.0, 10.0, 110.0), ("2020-06-01T12:00", -33.9, 18.4, 350.0)]
    text = "".join(f"{t} {la!r} {lo!r} {h!r}\n" for t, la, lo, h in records)
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path))
    t = zavik.to_mjd2000(np.array([r[0] for r in records]))
    la, lo, h = ([r[k] for r in records] for k in (1, 2, 3))
    for args, new_height, conjugate in ((["--map-height", "600"], [600.0, 600.0], False),
                                        (["--map-conjugate"], h, True)):
        done = subprocess.run([ZAVIK, "coords", "--to", "qd", *args, "--height-ref", "110", "--precision", "12",
                               "--csv"], input=text, capture_output=True, text=True, env=env)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert lines[0].split(",")[-2:] == ["map_lat", "map_lon"]
        got = np.array([[float(v) for v in line.split(",")[-2:]] for line in lines[1:]])
        want = coords.map_to_height(t, la, lo, h, new_height, conjugate=conjugate)
        # (the command's records round trip through geocentric places)
        assert np.allclose(got, np.column_stack([want["lat"], want["lon"]]), rtol=0, atol=1e-8), args
    # Of a conjugate: the other hemisphere, the same apex longitude.
    back = coords.apex(t, want["lat"], want["lon"], h, height_ref=110.0)
    there = coords.apex(t, la, lo, h, height_ref=110.0)
    assert np.allclose(back[0], -there[0], atol=1e-6) and np.allclose(back[1], there[1], atol=1e-6)


def test_fields_and_drifts_map_along_the_line_and_back():
    """A place mapped up its line and back down returns; an electric field
    perpendicular to B (and a drift) mapped up and back is the same vector;
    the mapped field is perpendicular to B there; the conjugate place is in
    the other hemisphere on the same line (its apex longitude)."""
    t = np.full(4, zavik.mjd2000(2020, 3, 1))
    lat, lon, h = np.array([62.0, -48.0, 35.0, 70.0]), np.array([15.0, 140.0, -70.0, -150.0]), np.full(4, 110.0)
    b = coords.base_vectors(t, lat, lon, h)
    E = 3.0 * b["d1"] - 2.0 * b["d2"]  # perpendicular to B
    v = 1.5 * b["e1"] + 0.5 * b["e2"]
    up = coords.map_to_height(t, lat, lon, h, 400.0, e_field=E, drift=v)
    back = coords.map_to_height(t, up["lat"], up["lon"], 400.0, 110.0, e_field=up["e_field"], drift=up["drift"])
    # (the places to the geodetic inversion's 1e-7 degrees; seen: 2e-8)
    assert np.allclose(back["lat"], lat, atol=1e-7) and np.allclose(back["lon"], lon, atol=1e-7)
    # (seen: 3e-10 of the vectors)
    assert np.allclose(back["e_field"], E, rtol=0, atol=1e-8 * np.abs(E).max())
    assert np.allclose(back["drift"], v, rtol=0, atol=1e-8 * np.abs(v).max())
    there = coords.base_vectors(t, up["lat"], up["lon"], 400.0)
    unit = there["e3"] / there["D"][:, None]
    assert np.all(np.abs(np.sum(up["e_field"] * unit, axis=-1)) < 1e-6 * np.linalg.norm(up["e_field"], axis=-1))
    c = coords.map_to_height(t, lat, lon, h, 110.0, conjugate=True)
    assert np.all(np.sign(c["lat"]) == -np.sign(lat))
    _, alon, _ = coords.apex(t, c["lat"], c["lon"], 110.0, exact=True)
    _, alon0, _ = coords.apex(t, lat, lon, h, exact=True)
    assert np.allclose(np.mod(alon - alon0 + 180, 360) - 180, 0, atol=1e-5)


def test_geodetic_gives_its_residual_as_qd2geo_does():
    t = zavik.mjd2000(2020, 1, 1)
    qlat, qlon = np.array([55.0, -40.0, 10.0]), np.array([90.0, -20.0, 170.0])
    lat, lon, residual = coords.geodetic(t, qlat, qlon, 0.0, return_residual=True)
    assert residual.shape == (3,) and np.all(residual < 1e-6)
    assert np.array_equal(coords.geodetic(t, qlat, qlon, 0.0)[0], lat)
    # The residual is the angle to the QD coordinates of the place found.
    qa, qo = coords.qd(t, lat, lon, 0.0, exact=True)
    assert np.allclose(np.hypot(qa - qlat, (qo - qlon) * np.cos(np.radians(qlat))), residual, atol=1e-9)


def test_tables_from_pole_to_pole_agree_with_tracing_and_are_kept(tmp_path, monkeypatch):
    # The cache folder of this test; levels built here are kept there.
    monkeypatch.setenv("ZAVIK_CACHE_DIR", str(tmp_path))
    zavik.coords.clear_cache()
    rng = np.random.default_rng(11)
    n = 400
    lat = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, n)))
    lon = rng.uniform(-180.0, 180.0, n)
    h = rng.uniform(300.0, 345.0, n)
    t = np.full(n, 7780.0)  # MJD2000 days: 2021-04-20
    exact = zavik.coords.qd(t, lat, lon, h, exact=True)
    # Few records: traced by default, the numbers of tracing to the bit.
    default = zavik.coords.qd(t, lat, lon, h)
    assert np.array_equal(default[0], exact[0])
    tables = zavik.coords.qd(t, lat, lon, h, exact=False)
    served = tables[0] != exact[0]
    assert served.sum() > 390
    assert np.nanmax(np.abs(tables[0] - exact[0])) < 0.01
    dlon = (tables[1] - exact[1] + 540.0) % 360.0 - 180.0
    assert np.nanmax(np.abs(dlon) * np.cos(np.radians(exact[0]))) < 0.005
    # The levels are kept: now the default takes them.
    again = zavik.coords.qd(t, lat, lon, h)
    assert np.array_equal(again[0], tables[0])
    # The base vectors by differences of the interpolant, within 1e-3 of
    # tracing's (the first 100 places).
    k = slice(0, 100)
    fast = zavik.coords.base_vectors(t[k], lat[k], lon[k], h[k], exact=False)
    traced = zavik.coords.base_vectors(t[k], lat[k], lon[k], h[k], exact=True)
    for name in ("f1", "f2", "F", "d1", "d2", "d3", "e1", "e2", "e3", "D"):
        assert np.nanmax(np.abs(fast[name] - traced[name])) < 1e-3, name
    removed, folder = zavik.coords.clear_cache()
    # Levels 300, 350 and 400 km, and 250 km for the differences 2 km below 300.
    assert removed == 4 and folder == str(tmp_path)


def test_apexpys_published_conversions_to_the_accuracy_of_its_fit():
    # apexpy's documented examples at 2015.3 (its decimal year: 0.3 of the
    # 365 days of 2015), from its fitted mapping of IGRF (QD latitude to a
    # median 0.03 degrees): modified apex at h_R = 0 of 60 N 15 E, 300 km,
    # and QD of the same place at 0 km.
    t = zavik.to_mjd2000(np.datetime64("2015-01-01")) + 0.3 * 365
    ma, alon = coords.apex(t, 60.0, 15.0, 300.0, height_ref=0.0)[:2]
    assert abs(ma - 57.477310) < 0.05 and abs(alon - 93.590157) < 0.05
    qlat, qlon = coords.qd(t, 60.0, 15.0, 0.0)
    assert abs(qlat - 56.598316) < 0.05 and abs(qlon - 93.174751) < 0.05
