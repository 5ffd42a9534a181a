"""zavik serve's API against the command: every endpoint's numbers are
those zavik point, series, grid and coords print, to their digits; bad
requests get their status and a message naming the parameter; the server
keeps answering, stops cleanly and logs one line per request."""
import io
import json
import os
import signal
import socket
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import Server, wait_until, zavik

ELEMENTS = ["X", "Y", "Z", "H", "F", "D", "I", "dX", "dY", "dZ", "dH", "dF", "dD", "dI"]
ANGLES = {"D", "I", "dD", "dI"}


def q(**params):
    return "?" + urllib.parse.urlencode(params)


def digits(name, value, precision=3):
    """A value as zavik point prints it (degrees two more decimals)."""
    return f"{value:.{precision + 2 if name in ANGLES else precision}f}"


def point_rows(text, height="height_km"):
    """The CSV rows of zavik point/series --rates --csv: lists of fields."""
    lines = text.strip().split("\n")
    assert lines[0] == f"time,lat,lon,{height}," + ",".join(ELEMENTS)
    return [line.split(",") for line in lines[1:]]


# (query of the field endpoint, the record zavik point reads, its model)
FIELD_CASES = [
    (dict(latitude="52.07", longitude="12.68", date="2025-06-01", height="0"), "2025-06-01 52.07 12.68 0", None),
    # Degrees-minutes-seconds with hemisphere letters; a height in metres.
    (dict(latitude="52d04'12\"N", longitude="12d40'48\"E", date="2025.5", height="1500", height_unit="m"),
     "2025.5 52.07 12.68 1.5", None),
    # The southern hemisphere, west longitudes, feet.
    (dict(latitude="33d55'S", longitude="70:30W", date="2024-02-29T18:30", height="10000", height_unit="ft"),
     "2024-02-29T18:30 -33.916666666666667 -70.5 3.048", None),
    (dict(latitude="89.999", longitude="-179.5", date="1950"), "1950 89.999 -179.5 0", None),
    (dict(latitude="-45", longitude="170", date="2017-03-15T12:00", model="wmm2015"),
     "2017-03-15T12:00 -45 170 0", "wmm2015"),
    (dict(latitude="10", longitude="100", date="2010", height="400", model="chaos-8.1"),
     "2010 10 100 400", "chaos-8.1"),
]


@pytest.mark.parametrize("params,record,model", FIELD_CASES)
def test_field_gives_the_numbers_of_zavik_point(server, params, record, model):
    status, got = server.json("/api/v1/field" + q(**params))
    assert status == 200, got
    args = ["point", "--rates", "--csv"] + (["--model", model] if model else [])
    want = point_rows(zavik(*args, stdin=record + "\n"))[0]
    for k, name in enumerate(ELEMENTS):
        assert digits(name, got[name]["value"]) == want[4 + k], name
    units = dict(X="nT", D="degrees", dX="nT/yr", dD="deg/yr")
    for name, unit in units.items():
        assert got[name]["unit"] == unit
    assert got["model"]["name"] == (model or "igrf14")
    # No warning but the compass zone's, where H is below 6000 nT (the place by the pole).
    zone = {"none": [], "caution": ["the place is in the caution zone (H below 6000 nT), where a compass is "
                                    "unreliable: D is no heading there"]}
    assert got["zone"] == ("caution" if got["H"]["value"] < 6000 else "none")
    assert got["warnings"] == zone[got["zone"]]
    assert got["height"]["reference"] == "ellipsoid"
    # With format=csv, the line of zavik point --rates --csv (plain fields echoed alike).
    if "d" not in params["latitude"] and ":" not in params["longitude"] and "height_unit" not in params:
        status, ctype, body = server.get("/api/v1/field" + q(format="csv", **params))
        assert status == 200 and ctype.startswith("text/csv")
        fields = record.split()
        want_text = zavik(*args, stdin=",".join(fields) + "\n")
        assert body.decode() == want_text


def test_field_out_of_span_is_refused_unless_extrapolated_with_a_warning(server):
    status, got = server.json("/api/v1/field" + q(latitude=10, longitude=10, date="2031-06-01"))
    assert status == 400 and got["error"].startswith("date: 2031-06-01 is outside the span of igrf14")
    status, got = server.json("/api/v1/field" + q(latitude=10, longitude=10, date="2031-06-01", extrapolate="true"))
    assert status == 200 and "extrapolated linearly" in got["warnings"][0]
    # Linear extrapolation from the end: the value at the end plus the rate there times the distance.
    _, end = server.json("/api/v1/field" + q(latitude=10, longitude=10, date="2030-01-01"))
    years = (31 + 28 + 31 + 30 + 31) / 365 + 1
    assert abs(got["Z"]["value"] - (end["Z"]["value"] + years * end["dZ"]["value"])) < 0.05


def test_series_is_zavik_series(server):
    for frm, to, step in [("2020", "2022", "0.25"), ("2019-01-31", "2020-01-31", "1m"), ("2000-01-01", "2000-01-10", "3d")]:
        place = dict(latitude="-20.5", longitude="300", height="2.5")
        status, ctype, body = server.get("/api/v1/series" + q(start=frm, end=to, step=step, format="csv", **place))
        assert status == 200, body
        want = zavik("series", "--lat", "-20.5", "--lon", "300", "--height", "2.5", "--from", frm, "--to", to,
                     "--step", step, "--rates", "--csv")
        assert body.decode() == want
        status, got = server.json("/api/v1/series" + q(start=frm, end=to, step=step, **place))
        rows = point_rows(want)
        assert got["date"] == [r[0] for r in rows]
        for k, name in enumerate(ELEMENTS):
            assert [digits(name, v) for v in got[name]] == [r[4 + k] for r in rows], name
        assert got["units"]["dD"] == "deg/yr"


def test_series_defaults_to_the_models_span_yearly(server):
    status, got = server.json("/api/v1/series" + q(latitude=0, longitude=0, model="wmm2015"))
    assert status == 200
    assert got["date"] == ["2015.0", "2016.0", "2017.0", "2018.0", "2019.0", "2020.0"]


CSV_BODY = """time,lat,lon,height
# a comment, then a blank line

2020.5,52,13,0
2021-01-01 -30 150 100
2022-07-01T06:00,\t10d30'N,20d15'W
"""


def test_points_csv_is_zavik_point(server):
    status, ctype, body = server.get("/api/v1/points", data=CSV_BODY.encode(), headers={"Content-Type": "text/csv"})
    assert status == 200 and ctype.startswith("text/csv"), body
    want = zavik("point", "--rates", "--csv", stdin=CSV_BODY.split("\n", 1)[1])
    assert body.decode() == want


def test_points_csv_takes_height_unit_as_zavik_point_does(server):
    body = "2020.5,52,13,1500\n2021-01-01,-30,150,100ft\n"
    status, ctype, got = server.get("/api/v1/points" + q(height_unit="m"), data=body.encode(),
                                    headers={"Content-Type": "text/csv"})
    assert status == 200, got
    assert got.decode() == zavik("point", "--rates", "--csv", "--height-unit", "m", stdin=body)
    assert got.decode().startswith("time,lat,lon,height_m,")


def test_points_json_gives_each_record_its_elements(server):
    records = [{"date": "2020-06-01", "latitude": 52, "longitude": 13, "height": 0, "id": "a"},
               {"date": 2021.25, "latitude": "33d55'S", "longitude": -70.5, "height": 3.048},
               {"date": "2022-01-01T12:00", "latitude": -89.5, "longitude": 0}]
    status, got = server.json("/api/v1/points", data=json.dumps({"records": records}).encode(),
                              headers={"Content-Type": "application/json"})
    assert status == 200, got
    lines = "2020-06-01 52 13 0\n2021.25 -33.916666666666667 -70.5 3.048\n2022-01-01T12:00 -89.5 0 0\n"
    want = point_rows(zavik("point", "--rates", "--csv", stdin=lines))
    assert len(got["records"]) == 3
    for rec, given, row in zip(got["records"], records, want):
        for key, value in given.items():
            assert rec[key] == value  # each record comes back with its own fields
        for k, name in enumerate(ELEMENTS):
            assert digits(name, rec[name]) == row[4 + k], name
    # The list alone, and heights in metres.
    status, got2 = server.json("/api/v1/points" + q(height_unit="m"),
                               data=json.dumps([dict(records[1], height=3048)]).encode(),
                               headers={"Content-Type": "application/json"})
    assert status == 200
    assert all(digits(n, got2["records"][0][n]) == want[1][4 + k] for k, n in enumerate(ELEMENTS))


def test_grid_json_and_netcdf_are_zavik_grids(server, tmp_path):
    import netCDF4
    import numpy as np

    status, got = server.json("/api/v1/grid" + q(date="2020-01-01", region="0/60/-30/30", step=5, element="D", height=10))
    assert status == 200, got
    text = zavik("grid", "--epoch", "2020-01-01", "--region", "0/60/-30/30", "--step", "5", "--height", "10", "-o", "-")
    rows = [line.split() for line in text.splitlines() if line and not line.startswith("#")]
    assert len(got["lat"]) * len(got["lon"]) == len(rows) == 13 * 13
    for r in rows:
        i = got["lat"].index(float(r[1]))
        j = got["lon"].index(float(r[0]))
        assert f"{got['values'][i][j]:.5f}" == r[2 + 5]
    assert got["unit"] == "degrees" and got["element"] == "D"

    status, ctype, body = server.get("/api/v1/grid" + q(date="2020-01-01", step=10, format="netcdf"))
    assert status == 200 and ctype == "application/x-netcdf"
    (tmp_path / "served.nc").write_bytes(body)
    zavik("grid", "--epoch", "2020-01-01", "--step", "10", "--height", "0", "-o", str(tmp_path / "command.nc"))
    with netCDF4.Dataset(tmp_path / "served.nc") as a, netCDF4.Dataset(tmp_path / "command.nc") as b:
        for name in ["lat", "lon", "X", "Y", "Z", "H", "F", "D", "I"]:
            assert np.array_equal(a[name][:], b[name][:]), name
        assert a.getncattr("model") == "igrf14"


def test_grids_at_once_leave_no_file(tmp_path):
    """Grids are the engine's arrays serialised in memory: two large ones at
    once both answer, no file appears under TMPDIR while they are made, and
    the NetCDF answer is, byte for byte, the file zavik grid writes."""
    import threading

    folder = tmp_path / "tmp"
    folder.mkdir()
    s = Server(env=dict(os.environ, TMPDIR=str(folder)))
    try:
        seen, answers, done = set(), [], threading.Event()

        def watch():
            while not done.is_set():
                seen.update(str(p) for p in folder.rglob("*"))

        def ask(fmt, step):
            answers.append(s.get("/api/v1/grid" + q(date="2020-01-01", step=step, format=fmt), timeout=120)[:2])

        watcher = threading.Thread(target=watch)
        watcher.start()
        askers = [threading.Thread(target=ask, args=a) for a in (("netcdf", 0.3), ("json", 0.9))]
        for t in askers:
            t.start()
        for t in askers:
            t.join()
        done.set()
        watcher.join()
        assert sorted(answers) == [(200, "application/json"), (200, "application/x-netcdf")]
        assert not seen, seen
        status, _, body = s.get("/api/v1/grid" + q(date="2020-01-01", step=10, format="netcdf"))
        assert status == 200
        zavik("grid", "--epoch", "2020-01-01", "--step", "10", "--height", "0", "-o", str(tmp_path / "command.nc"))
        assert body == (tmp_path / "command.nc").read_bytes()
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_heights_above_mean_sea_level_are_the_commands(server):
    """height_reference=msl adds the EGM96 geoid's undulation, as zavik
    point --height-reference msl does: the same numbers, and the height
    above the ellipsoid it gives."""
    place = dict(latitude="52.07", longitude="12.675", date="2026-06-01", height="78", height_unit="m",
                 height_reference="msl")
    status, got = server.json("/api/v1/field" + q(**place))
    assert status == 200, got
    assert got["height"]["reference"] == "msl" and abs(got["height"]["geoid_undulation_m"] - 41.8) < 0.1
    assert got["height"]["ellipsoid_km"] == pytest.approx(0.078 + got["height"]["geoid_undulation_m"] / 1000, abs=1e-12)
    want = point_rows(zavik("point", "--rates", "--csv", "--height-reference", "msl", stdin="2026-06-01 52.07 12.675 78m\n"),
                      height="height_msl_km")[0]
    for k, name in enumerate(ELEMENTS):
        assert digits(name, got[name]["value"]) == want[4 + k], name
    status, ctype, body = server.get("/api/v1/points" + q(height_reference="msl"), data=b"2026-06-01,52.07,12.675,0.078\n",
                                     headers={"Content-Type": "text/csv"})
    assert status == 200, body
    assert body.decode() == zavik("point", "--rates", "--csv", "--height-reference", "msl",
                                  stdin="2026-06-01,52.07,12.675,0.078\n")


def test_the_extrapolation_hint_is_for_times_outside_the_span_only(server):
    headers = {"Content-Type": "text/csv"}
    status, _, body = server.get("/api/v1/points", data=b"2020.5,span,0\n", headers=headers)
    assert status == 400 and b"extrapolate=true" not in body, body
    status, _, body = server.get("/api/v1/points", data=b"2040.5,10,0\n", headers=headers)
    assert status == 400 and b"(extrapolate=true extends the model)" in body, body


def test_model_spans_read_back_inside_them(server):
    """Every span's ends, as years and as dates, are calendar times inside
    the span: fed back to series they are taken (CHAOS's 365.25-day years
    stay inside its file)."""
    status, got = server.json("/api/v1/models")
    assert status == 200
    chaos = next(m for m in got["models"] if m["name"] == "chaos-8.1")
    assert chaos["span"]["end"] == "2025-02-06T11:59:59" and chaos["span"]["end_year"] == 2025.09999999
    for m in got["models"]:
        if m["span"] is None:
            continue
        for start, end in [(m["span"]["start_year"], m["span"]["end_year"]), (m["span"]["start"], m["span"]["end"])]:
            status, answer = server.json("/api/v1/series" + q(latitude=0, longitude=0, model=m["name"], start=start,
                                                             end=end, step="5"))
            assert status == 200, (m["name"], start, end, answer)


def test_grid_on_a_sphere_of_a_radius_is_zavik_grid_radius(server):
    status, got = server.json("/api/v1/grid" + q(date="2020-01-01", radius=3485, step=30, element="Br"))
    assert status == 200, got
    assert got["radius"] == {"value": 3485.0, "unit": "km"} and "height" not in got
    text = zavik("grid", "--epoch", "2020-01-01", "--radius", "3485", "--step", "30", "--precision", "17", "-o", "-")
    rows = [line.split() for line in text.splitlines() if line and not line.startswith("#")]
    assert len(rows) == len(got["lat"]) * len(got["lon"])
    for r in rows:
        i = got["lat"].index(float(r[1]))
        j = got["lon"].index(float(r[0]))
        assert got["values"][i][j] == -float(r[4])  # Br = -Z
    # The core field is an order of magnitude above the surface's.
    assert max(abs(v) for row in got["values"] for v in row) > 500000


def test_grid_png_is_a_map(server):
    status, ctype, body = server.get("/api/v1/grid" + q(date="2020-01-01", step=5, format="png", element="Br"))
    if status == 503:
        assert b"GMT" in body  # no GMT here: said, not crashed
        return
    assert status == 200 and ctype == "image/png" and body[:8] == b"\x89PNG\r\n\x1a\n" and len(body) > 10000


def test_coords_are_zavik_coords(server):
    status, got = server.json("/api/v1/coords" + q(latitude=65, longitude=-147.5, height=0.5, date="2020-03-20T12:00"))
    assert status == 200, got
    text = zavik("coords", "--to", "qd,apex,mlt,dipole", "--precision", "6", "--csv",
                 stdin="2020-03-20T12:00 65 -147.5 0.5\n")
    header, row = text.strip().split("\n")
    values = dict(zip(header.split(","), row.split(",")))
    names = dict(qdlat="qd_latitude", qdlon="qd_longitude", malat="modified_apex_latitude", alon="apex_longitude",
                 mlt="mlt", mlat="dipole_latitude", mlon="dipole_longitude")
    for column, key in names.items():
        assert f"{got[key]:.8f}" == values[column], key
    assert f"{got['apex_height']:.6f}" == values["apex_height"]


def test_coords_base_vectors_are_zavik_coords_base(server):
    status, got = server.json("/api/v1/coords" + q(latitude=60, longitude=15, height=100, date="2000-01-01",
                                                   model="igrf14", height_ref=300, base="true"))
    assert status == 200, got
    text = zavik("coords", "--model", "igrf14", "--to", "apex,base", "--height-ref", "300", "--precision", "14",
                 "--csv", stdin="2000-01-01 60 15 100\n")
    header, row = text.strip().split("\n")
    values = {k: float(v) for k, v in zip(header.split(",")[4:], row.split(",")[4:])}
    b = got["base_vectors"]
    assert abs(got["modified_apex_latitude"] - values["malat"]) < 1e-12 and got["height_ref"] == 300
    for name in ("f1", "f2", "d1", "d2", "d3", "e1", "e2", "e3"):
        for k, axis in enumerate("enu"[:len(b[name])]):
            assert abs(b[name][k] - values[name + axis]) < 1e-8, name + axis
    assert abs(b["F"] - values["F"]) < 1e-8 and abs(b["D"] - values["D"]) < 1e-8
    # Without base=true the answer has no base vectors.
    assert "base_vectors" not in server.json("/api/v1/coords" + q(latitude=60, longitude=15))[1]


def test_coords_maps_a_place_and_its_vectors_as_zavik_coords(server):
    status, got = server.json("/api/v1/coords" + q(latitude=45, longitude=10, height=110, date="2010-03-01",
                                                   model="igrf14", map_height=600, e_field="1,2,0",
                                                   drift="100,-50,0"))
    assert status == 200, got
    text = zavik("coords", "--model", "igrf14", "--to", "qd", "--map-height", "600", "--precision", "12", "--csv",
                 stdin="2010-03-01 45 10 110\n")
    header, row = text.strip().split("\n")
    values = {k: float(v) for k, v in zip(header.split(",")[4:], row.split(",")[4:])}
    m = got["mapped"]
    assert abs(m["latitude"] - values["map_lat"]) < 1e-8 and abs(m["longitude"] - values["map_lon"]) < 1e-8
    assert m["height"] == 600 and m["conjugate"] is False
    # Mapped up, where the lines spread, an electric field weakens and a
    # drift strengthens.
    assert len(m["e_field"]) == 3 and len(m["drift"]) == 3
    assert sum(x * x for x in m["e_field"]) < 1 + 4
    assert sum(x * x for x in m["drift"]) > 100 ** 2 + 50 ** 2
    for bad in (dict(map_height="x"), dict(map_conjugate="yes"), dict(map_height=600, e_field="1,2")):
        status, got = server.json("/api/v1/coords" + q(latitude=45, longitude=10, **bad))
        assert status == 400, bad


def test_models_lists_the_catalogue_without_a_path(server):
    status, got = server.json("/api/v1/models")
    assert status == 200
    catalogue = json.loads(zavik("models", "--json"))
    assert [m["name"] for m in got["models"]] == [e["name"] for e in catalogue]
    assert got["default"] == "igrf14" and [m["name"] for m in got["models"] if m["default"]] == ["igrf14"]
    igrf = next(m for m in got["models"] if m["name"] == "igrf14")
    assert igrf["nmax"] == 13 and igrf["span"]["start"] == "1900-01-01" and igrf["span"]["end_year"] == 2030.0
    text = json.dumps(got)
    assert os.path.dirname(os.path.abspath(os.environ.get("ZAVIK_BIN_DIR", "."))) not in text
    assert ".model" not in text and ".shc" not in text.lower()
    status, health = server.json("/api/v1/health")
    assert status == 200 and health["status"] == "ok"


def test_magnetospheric_models_are_left_out_of_every_model_and_said(tmp_path):
    folder = tmp_path / "zavik" / "models"
    folder.mkdir(parents=True)
    data = os.path.join(os.path.dirname(__file__), "..", "..", "data", "cdf", "TEST_CHAOS_MMA.cdf")
    (folder / "mma.cdf").write_bytes(open(data, "rb").read())
    (folder / "mma.model").write_text("name = mma\nkind = magnetosphere\nfile = mma.cdf\n")
    (folder / "igrf-mma.model").write_text("name = igrf-mma\nkind = main field\nparts = igrf14 + mma\n")
    s = Server(env=dict(os.environ, XDG_DATA_HOME=str(tmp_path)))
    try:
        status, got = s.json("/api/v1/models")
        assert status == 200 and "igrf14" in [m["name"] for m in got["models"]]
        assert not {"mma", "igrf-mma"} & {m["name"] for m in got["models"]}
        status, refused = s.json("/api/v1/field?latitude=10&longitude=0&date=2016-12-16&model=mma")
        assert status == 400 and "not a model this server serves" in refused["error"]
    finally:
        rc, _ = s.stop()
    assert rc == 0
    assert s.said == ("zavik serve: igrf-mma left out (a magnetospheric model, or a sum with one)\n"
                      "zavik serve: mma left out (a magnetospheric model, or a sum with one)\n")


BIG = "9" * 400
# (method and path, body, status, a part of the message)
BAD_REQUESTS = [
    ("/api/v1/field", None, 400, "latitude is missing"),
    ("/api/v1/field" + q(latitude=10), None, 400, "longitude is missing"),
    ("/api/v1/field" + q(latitude="abc", longitude=0), None, 400, "latitude: 'abc' is not an angle"),
    ("/api/v1/field" + q(latitude="nan", longitude=0), None, 400, "latitude: 'nan' is not a finite number"),
    ("/api/v1/field" + q(latitude=91, longitude=0), None, 400, "latitude: '91' is outside -90 to 90"),
    ("/api/v1/field" + q(latitude=10, longitude="inf"), None, 400, "longitude: 'inf' is not a finite number"),
    ("/api/v1/field" + q(latitude=10, longitude=BIG), None, 400, "longitude:"),
    ("/api/v1/field" + q(latitude=10, longitude=10, height="1e300"), None, 400, "height: '1e300' is outside"),
    ("/api/v1/field" + q(latitude=10, longitude=10, height="x"), None, 400, "height: 'x' is not a number"),
    ("/api/v1/field" + q(latitude=10, longitude=10, height_unit="mi"), None, 400, "height_unit: 'mi'"),
    ("/api/v1/field" + q(latitude=10, longitude=10, height_reference="geoid"), None, 400, "height_reference: 'geoid' is not ellipsoid or msl"),
    ("/api/v1/grid" + q(height_reference="msl"), None, 400, "height_reference: a grid is at one height"),
    ("/api/v1/field" + q(latitude=10, longitude=10, date="2020-02-30"), None, 400, "date: '2020-02-30'"),
    ("/api/v1/field" + q(latitude=10, longitude=10, date="yesterday"), None, 400, "date: 'yesterday'"),
    ("/api/v1/field" + q(latitude=10, longitude=10, date="1899-12-31"), None, 400, "date: 1899-12-31 is outside the span"),
    ("/api/v1/field" + q(latitude=10, longitude=10, date=BIG), None, 400, "date:"),
    ("/api/v1/field" + q(latitude=10, longitude=10, model="../data/models/igrf14"), None, 400, "model: '../data/models/igrf14' is not a model this server serves"),
    ("/api/v1/field" + q(latitude=10, longitude=10, model="/etc/passwd"), None, 400, "model: '/etc/passwd' is not"),
    ("/api/v1/field" + q(latitude=10, longitude=10, model="igrf14+mf7"), None, 400, "model: 'igrf14+mf7' is not"),
    ("/api/v1/field" + q(latitude=10, longitude=10, model=".."), None, 400, "model: '..' is not"),
    ("/api/v1/field" + q(latitude=10, longitude=10, format="xml"), None, 400, "format: 'xml'"),
    ("/api/v1/field" + q(latitude=10, longitude=10, extrapolate="maybe"), None, 400, "extrapolate: 'maybe'"),
    ("/api/v1/series" + q(latitude=10, longitude=10, step="0"), None, 400, "step: '0' is not a step"),
    ("/api/v1/series" + q(latitude=10, longitude=10, start="2020", end="2019"), None, 400, "end is before start"),
    ("/api/v1/series" + q(latitude=10, longitude=10, step="0.0001"), None, 413, "cap of 100000 times"),
    ("/api/v1/series" + q(latitude=10, longitude=10, model="mf7"), None, 400, "start and end: a static model"),
    ("/api/v1/grid" + q(step="0.1"), None, 413, "over the cap of 100000 for JSON"),
    ("/api/v1/grid" + q(step="0.05", format="netcdf"), None, 413, "over the cap of 1000000"),
    ("/api/v1/grid" + q(step="nan"), None, 400, "step: 'nan' is not a number"),
    ("/api/v1/grid" + q(region="0/10/20"), None, 400, "region: '0/10/20' is not W/E/S/N"),
    ("/api/v1/grid" + q(region="0/10/20/10"), None, 400, "region: '0/10/20/10' is out of range"),
    ("/api/v1/grid" + q(element="Q"), None, 400, "element: 'Q' is not one of"),
    ("/api/v1/grid" + q(format="csv"), None, 400, "format: 'csv' is not json, netcdf or png"),
    ("/api/v1/coords" + q(latitude=10, longitude=10, date="2040"), None, 400, "date: 2040-01-01 is outside the span"),
    ("/api/v1/points", b"", 400, "the body holds no records"),
    ("/api/v1/points", b"2020 10\n", 400, "body, line 1: expected 3 or 4 fields"),
    ("/api/v1/points", b"2020,10,10,0\n2040,10,10,0\n", 400, "body, line 2:"),
    ("/api/v1/points", b"{\"records\": 5}", 400, "body: records must be a list"),
    ("/api/v1/points", b"{\"records\": [{\"latitude\": 1}]}", 400, "record 1: longitude is missing"),
    ("/api/v1/points", b"[{\"latitude\": 1, \"longitude\": 2}]", 400, "record 1: date is missing"),
    ("/api/v1/points", b"[{\"latitude\": 100, \"longitude\": 2, \"date\": 2020}]", 400, "record 1: latitude is outside"),
    ("/api/v1/points", b"{not json", 400, "body: not JSON"),
    ("/api/v1/points", b'[{"date": 2020, "latitude": 1, "longitude": 1, "id": ' + b"[" * 100000 + b"]" * 100000 + b"}]",
     400, "body: JSON nested deeper than 32 levels"),
    ("/api/v1/points", b"2020,10,10\n" * 100001, 413, "cap of 100000 records"),
    ("/api/v1/points", b"0" * (8 << 20 | 1), 413, "the body is over the cap of 8388608 bytes"),
    # A misspelt or unknown parameter is refused, with the accepted ones listed.
    ("/api/v1/field" + q(latitude=10, longitude=10, heigth=1682), None, 400,
     "unknown parameter 'heigth'; accepted: model, date, latitude, longitude, format, extrapolate, height, height_unit, height_reference"),
    ("/api/v1/series" + q(latitude=10, longitude=10, from_="2020"), None, 400, "unknown parameter 'from_'; accepted: model,"),
    ("/api/v1/grid" + q(radius_km=3485), None, 400, "unknown parameter 'radius_km'; accepted: model, date, radius,"),
    ("/api/v1/grid" + q(radius=3485, height=0), None, 400, "radius and height exclude each other"),
    ("/api/v1/grid" + q(radius=0), None, 400, "radius: '0' is not above 0"),
    ("/api/v1/coords" + q(latitude=10, longitude=10, to="qd"), None, 400, "unknown parameter 'to'"),
    ("/api/v1/coords" + q(latitude=10, longitude=10, base="yes"), None, 400, "base: 'yes' is not true or false"),
    ("/api/v1/coords" + q(latitude=10, longitude=10, height_ref=-5), None, 400, "height_ref: '-5' is not 0 to"),
    ("/api/v1/models" + q(verbose=1), None, 400, "unknown parameter 'verbose'; this endpoint takes none"),
    ("/api/v1/points" + q(heigth_unit="m"), b"2020,10,10,0\n", 400, "unknown parameter 'heigth_unit'"),
    ("/api/v1/nothing", None, 404, "no such path: /api/v1/nothing"),
    ("/api/v2/field", None, 404, "no such path"),
    ("/../../etc/passwd", None, 404, "no such path"),
    ("/web/../../secret", None, 404, "no such path"),
]


@pytest.mark.parametrize("path,body,status,message", BAD_REQUESTS)
def test_bad_requests_get_their_status_and_message(server, path, body, status, message):
    headers = {"Content-Type": "application/json" if body and body[:1] in (b"{", b"[") else "text/csv"}
    got_status, ctype, got = server.get(path, data=body, headers=headers if body is not None else {})
    assert got_status == status, got[:300]
    assert ctype == "application/json"
    error = json.loads(got)["error"]
    assert message in error
    assert "/work" not in error and "Traceback" not in error and ".cpp" not in error
    # The server still answers.
    assert server.get("/api/v1/health")[0] == 200


def raw(port, data, wait=0.0, timeout=15):
    """Sends bytes on a new connection; what comes back before it closes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(data)
    time.sleep(wait)
    out = b""
    try:
        while chunk := s.recv(65536):
            out += chunk
    except socket.timeout:
        pass
    s.close()
    return out


def test_malformed_and_slow_clients_are_dropped_and_the_server_goes_on():
    s = Server("--read-timeout", "1")
    try:
        # A request line that is no HTTP, and one far too long.
        assert b" 400 " in raw(s.port, b"GARBAGE\r\n\r\n")[:20]
        assert raw(s.port, b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")[:12] in (b"HTTP/1.1 414", b"")
        # A client that sends half a request and stalls is cut off after the read timeout,
        # and others are served meanwhile.
        sock = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        sock.sendall(b"GET /api/v1/field?latitude=1&longitude=1 HTTP/1.1\r\nHost: x\r\n")
        start = time.monotonic()
        assert s.get("/api/v1/health")[0] == 200
        try:
            sock.recv(100)
        except (ConnectionResetError, socket.timeout):
            pass
        assert time.monotonic() - start < 8
        sock.close()
        # A body announced but never sent.
        sock = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        sock.sendall(b"POST /api/v1/points HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n2020,1,1")
        sock.recv(100)
        sock.close()
        assert s.get("/api/v1/health")[0] == 200
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_connections_beyond_the_cap_get_503_and_idle_ones_hold_no_worker():
    """Beyond --max-connections a connection is told 503 and closed; a held
    idle connection takes no worker, so a costly request still runs."""
    s = Server("--max-connections", "1", "--threads", "1")
    try:
        held = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        held.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
        assert held.recv(1000).startswith(b"HTTP/1.1 200")
        answer = raw(s.port, b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
        assert answer.startswith(b"HTTP/1.1 503") and b"the server is busy: try again later" in answer
        held.sendall(b"GET /api/v1/series?latitude=1&longitude=2&start=2020&end=2021 HTTP/1.1\r\nHost: x\r\n\r\n")
        assert held.recv(100000).startswith(b"HTTP/1.1 200")
        held.close()
        assert wait_until(lambda: s.get("/api/v1/health")[0] == 200)
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_costly_requests_beyond_the_work_queue_get_503_with_retry_after():
    s = Server("--threads", "1", "--max-waiting", "0", "--time-limit", "300")
    try:
        slow = "/api/v1/series" + q(model="chaos-8.1", latitude=10, longitude=10, step="1d")
        result = {}
        def cpu_seconds():
            fields = open(f"/proc/{s.proc.pid}/stat").read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before = cpu_seconds()
        t = threading.Thread(target=lambda: result.update(answer=s.get(slow, timeout=300)))
        t.start()
        deadline = time.monotonic() + 30
        while cpu_seconds() - before < 0.05 and time.monotonic() < deadline:
            time.sleep(0.005)
        # While the one worker is at the series, another series is refused at once ...
        got = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            req = urllib.request.Request(s.url + "/api/v1/series" + q(latitude=1, longitude=2, start=2020, end=2021))
            try:
                urllib.request.urlopen(req, timeout=60).read()
            except urllib.error.HTTPError as e:
                got = (e.code, e.headers.get("Retry-After"), json.loads(e.read())["error"])
                break
            if "answer" in result:
                break
        # ... and a cheap one is answered on the I/O threads meanwhile.
        assert s.get("/api/v1/field" + q(latitude=1, longitude=2))[0] == 200
        t.join(300)
        assert result["answer"][0] == 200
        assert got == (503, "1", "the server is busy: try again later")
    finally:
        rc, err = s.stop()
    assert rc == 0, err


def test_sigterm_lets_the_request_in_flight_finish_and_each_request_is_logged():
    s = Server("--time-limit", "300")
    # A series of some 41,000 days of CHAOS-8.1 to degree 185: most of a second of work.
    path = "/api/v1/series" + q(model="chaos-8.1", latitude=10, longitude=10, step="0.25d")
    result = {}

    def fetch():
        # (under the sanitizers on a loaded machine the series takes many seconds)
        result["answer"] = raw(s.port, f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(),
                               timeout=300)

    assert s.get("/api/v1/field" + q(latitude=1, longitude=2))[0] == 200
    assert s.get("/api/v1/points", data=b"2020,1,1,0\n", headers={"Content-Type": "text/csv"})[0] == 200
    # SIGTERM once the server is at work on the series (its CPU time has
    # moved on), not after a fixed wait, which a loaded machine can outlast
    # before the request is even read.
    def cpu_seconds():
        fields = open(f"/proc/{s.proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    before = cpu_seconds()
    t = threading.Thread(target=fetch)
    t.start()
    deadline = time.monotonic() + 30
    while cpu_seconds() - before < 0.1 and time.monotonic() < deadline:
        time.sleep(0.01)
    rc, err = s.stop(timeout=300)
    t.join(300)
    assert rc == 0, err
    head, _, body = result["answer"].partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200")
    assert len(json.loads(body)["date"]) > 40000
    lines = [line for line in err.splitlines() if " GET " in line or " POST " in line]
    assert len(lines) == 3
    # A line is logged once its answer is sent, by the thread that sent it:
    # the first two requests' lines may come in either order.
    assert sum(" GET /api/v1/field?latitude=1&longitude=2 200 " in line for line in lines[:2]) == 1
    assert sum(" POST /api/v1/points 200 " in line for line in lines[:2]) == 1  # never the body
    assert "stopping" in err and err.index("stopping") < err.index("GET /api/v1/series")
