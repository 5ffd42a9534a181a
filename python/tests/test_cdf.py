"""CDF files from Python: every shared file read by zavik.read_cdf against
the values an independent reader (the pure-Java jcdf, where Java has it)
dumps, the Swarm extract against its JSON twin, and Datasets written by
zavik.write_cdf read back by both readers."""

import json
import os
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import zavik

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "cdf")
FILES = ["swarm-test_data_01.cdf", "TEST_CHAOS_MMA.cdf", "TEST_MMA_SHA_2C.cdf", "TEST_MMA_SHA_2F.cdf"]
JCDF = "/usr/share/java/jcdf.jar"


def _jcdf_dump(path):
    """{variable: (type, [values of each record as text])} as jcdf lists them."""
    if shutil.which("java") is None or not os.path.exists(JCDF):
        pytest.skip("jcdf (Debian's libjcdf-java) or Java is not installed")
    out = subprocess.run(["java", "-cp", JCDF, "uk.ac.bristol.star.cdf.util.CdfList", "-data", path],
                         check=True, capture_output=True, text=True).stdout
    variables, current = {}, None
    for line in out.splitlines():
        if line.startswith("Variable "):
            head = line.split(":", 1)[1].split("---")
            current = head[0].strip()
            variables[current] = (head[1].split()[0], [])
        elif current is not None and line.strip()[:1].isdigit() and ":\t" in line:
            index, values = line.split(":\t", 1)
            if index.strip().isdigit():
                variables[current][1].append(values)
    return variables


def _as_text(values, kind):
    """Our values of one record as jcdf writes them."""
    flat = np.asarray(values).ravel()
    if kind == "EPOCH":
        return [str(v)[:23] for v in flat.astype("datetime64[ms]")]
    if kind == "TIME_TT2000":
        return [str(v) for v in flat.astype("datetime64[ns]")]
    return [str(v) for v in flat]


@pytest.mark.parametrize("name", FILES)
def test_every_variable_equals_what_jcdf_dumps(name):
    path = os.path.join(DATA, name)
    dump = _jcdf_dump(path)
    ds = zavik.read_cdf(path)
    assert set(dump) == set(ds.variables)
    for var, (kind, records) in dump.items():
        ours = ds[var].values
        if ours.ndim == 0 or not any(d.endswith("record") or d == var or d == "Timestamp" for d in ds[var].dims[:1]):
            ours = ours[None]
        assert len(records) == ours.shape[0], var
        for r, text in enumerate(records):
            theirs = [t.strip() for t in text.split(", ")] if kind != "CHAR" else [text]
            if kind in ("DOUBLE", "FLOAT", "REAL8", "REAL4"):
                np.testing.assert_array_equal(np.asarray(ours[r], float).ravel(), np.array(theirs, float), err_msg=var)
            elif kind in ("INT1", "INT2", "INT4", "INT8", "UINT1", "UINT2", "UINT4"):
                np.testing.assert_array_equal(np.asarray(ours[r]).ravel(), np.array(theirs, int), err_msg=var)
            else:
                assert _as_text(ours[r], kind) == theirs, var


def test_swarm_extract_equals_its_json_twin():
    ds = zavik.read_cdf(os.path.join(DATA, "swarm-test_data_01.cdf"))
    with open(os.path.join(DATA, "swarm-test_data_01_from_cdf.json")) as f:
        twin = json.load(f)
    stamps = [str(t) for t in ds["Timestamp"].values.astype("datetime64[ms]").astype(np.int64)]
    assert set(twin) == {"B_NEC", "F", "Latitude", "Longitude", "Radius", "Spacecraft"}
    assert list(twin["F"]) == stamps
    assert [twin["Spacecraft"][t] for t in stamps] == list(ds["Spacecraft"].values)
    # The twin's numbers were written to 10 decimals.
    for var in ("B_NEC", "F", "Latitude", "Longitude", "Radius"):
        np.testing.assert_array_equal(np.round(ds[var].values, 10), np.array([twin[var][t] for t in stamps]))
    assert ds["B_NEC"].attrs == {"UNITS": "nT", "DESCRIPTION": "Magnetic field vector, NEC frame"}
    assert ds.attrs["DATA_FILTERS"] == ["Timestamp: MinStepSampler(10000.0, None)", "Timestamp: GroupingSampler()",
                                        "Latitude:0,90"]


def _sample():
    t = np.array(["2016-12-31T23:59:58", "2017-01-01T00:00:00", "2017-01-01T00:00:01.5"], dtype="datetime64[ns]")
    return xr.Dataset(
        {"B": (("time", "c"), np.array([[1.0, 2.0, 3.0], [np.nan, 5.0, 6.0], [7.5, -8.0, 9e10]]),
               {"UNITS": "nT", "FILLVAL": 99999.0}),
         "n": ("time", np.array([1, -2, 3], dtype=np.int32)),
         "flag": ("time", np.array([0, 255, 1], dtype=np.uint8)),
         "label": ("time", ["a", "bc", "def"]),
         "radius": ((), 6371.2)},
        coords={"time": ("time", t, {"DESCRIPTION": "sample starts"})},
        attrs={"Title": "written by zavik", "Latitude": 52.5, "Numbers": [1, 2],
               "PublicationDate": np.datetime64("2026-01-02T03:04:05", "ns")})


@pytest.mark.parametrize("compress", [True, False])
def test_written_dataset_reads_back_in_both_readers(tmp_path, compress):
    ds = _sample()
    path = str(tmp_path / "sample.cdf")
    zavik.write_cdf(ds, path, compress=compress)
    back = zavik.read_cdf(path)
    np.testing.assert_array_equal(back["time"].values, ds["time"].values)
    np.testing.assert_array_equal(back["B"].values, ds["B"].values)  # NaN written as FILLVAL, read as NaN
    assert back["n"].dtype == np.int32 and list(back["n"].values) == [1, -2, 3]
    assert back["flag"].dtype == np.uint8
    assert list(back["label"].values) == ["a", "bc", "def"]
    assert float(back["radius"]) == 6371.2 and back["radius"].ndim == 0
    assert back["B"].attrs["DEPEND_0"] == "time" and back["B"].attrs["UNITS"] == "nT"
    assert back.attrs["Title"] == "written by zavik" and back.attrs["Numbers"] == [1, 2]
    assert back.attrs["PublicationDate"] == np.datetime64("2026-01-02T03:04:05", "ns")
    dump = _jcdf_dump(path)
    assert dump["time"] == ("TIME_TT2000", ["2016-12-31T23:59:58.000000000", "2017-01-01T00:00:00.000000000",
                                            "2017-01-01T00:00:01.500000000"])
    assert dump["B"][1][1] == "99999.0, 5.0, 6.0"
    assert dump["label"][1] == ["a\x00\x00", "bc\x00", "def"]


def test_bad_files_and_values_are_refused(tmp_path):
    bad = tmp_path / "bad.cdf"
    bad.write_bytes(b"\xcd\xf3\x00\x01\x00\x00\xff\xff" + b"\x00" * 40)
    with pytest.raises(ValueError, match="bad.cdf: byte 8"):
        zavik.read_cdf(bad)
    with pytest.raises(ValueError, match="not a CDF"):
        zavik.read_cdf(os.path.join(DATA, "swarm-test_data_01.csv"))
    with pytest.raises(TypeError, match="no CDF type"):
        zavik.write_cdf(xr.Dataset({"z": ("t", np.array([1j]))}), str(tmp_path / "c.cdf"))
    with pytest.raises(ValueError, match="level"):
        zavik.write_cdf(_sample(), str(tmp_path / "c.cdf"), level=0)


BIN = os.environ.get("ZAVIK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ZAVIK = os.path.join(BIN, "zavik")
IAGA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "iaga2002")
REQUIRED = ["FormatDescription", "FormatVersion", "Title", "IagaCode", "ElementsRecorded", "PublicationLevel",
            "PublicationDate", "ObservatoryName", "Latitude", "Longitude", "Elevation", "Institution",
            "VectorSensOrient", "StandardLevel", "Source", "TermsOfUse"]


def _data_lines(path):
    with open(path, newline="") as f:
        return [line.rstrip("\r\n") for line in f if line[:1].isdigit()]


@pytest.mark.parametrize("name", ["bou20141101vmin.min", "BOU202005adj.min", "BOU20200831vhor.hor", "BOU20200831vday.day"])
def test_iaga2002_to_imagcdf_and_back_keeps_every_data_line(tmp_path, name):
    source = os.path.join(IAGA, name)
    cdf, back = str(tmp_path / "file.cdf"), str(tmp_path / "back.txt")
    subprocess.run([ZAVIK, "observatory", "convert", "-o", cdf, source], check=True)
    subprocess.run([ZAVIK, "observatory", "convert", "-o", back, cdf], check=True)
    assert _data_lines(back) == _data_lines(source)
    # The values as zavik reads both files.
    a, b = zavik.read_imagcdf(cdf), zavik.read_iaga2002(source)
    np.testing.assert_array_equal(a["time"].values, b["time"].values)
    assert list(a.data_vars) == list(b.data_vars)
    for v in b.data_vars:
        np.testing.assert_array_equal(a[v].values, b[v].values)
    for key in ("station", "station_name", "latitude", "longitude", "elevation", "data_type"):
        assert a.attrs[key] == b.attrs[key], key
    # ImagCDF states no interval: it is the times' spacing (these hourly and
    # daily files' headers say "filtered 1-minute", of their source).
    spacing = (a["time"].values[1] - a["time"].values[0]) / np.timedelta64(1, "s")
    assert a.attrs["interval_s"] == spacing
    # The independent reader sees the format's attributes and variables.
    dump = subprocess.run(["java", "-cp", JCDF, "uk.ac.bristol.star.cdf.util.CdfList", cdf], capture_output=True,
                          text=True).stdout if shutil.which("java") and os.path.exists(JCDF) else None
    if dump is not None:
        globals_ = dump.split("Variable 0")[0]
        for attr in REQUIRED:
            assert f"\n    {attr}\n" in globals_, attr
        for element in [c for c in b.attrs["components"] if c != "NUL"]:
            assert f"GeomagneticField{element}  ---  DOUBLE" in dump
        assert "DEPEND_0:\tGeomagneticVectorTimes" in dump and "FILLVAL:\t99999.0" in dump


def test_imagcdf_products_and_refusals(tmp_path):
    hours = str(tmp_path / "hours.cdf")
    subprocess.run([ZAVIK, "observatory", "filter", "--to", "hour", "-o", hours,
                    os.path.join(IAGA, "bou20141101vmin.min")], check=True, capture_output=True)
    ds = zavik.read_imagcdf(hours)
    assert ds.sizes["time"] == 24 and ds["time"].values[0] == np.datetime64("2014-11-01T00:29:30")
    # A sensor frame has no ImagCDF elements.
    out = subprocess.run([ZAVIK, "observatory", "convert", "-o", str(tmp_path / "llo.cdf"),
                          os.path.join(IAGA, "LLO20200106vsec.sec")], capture_output=True, text=True)
    assert out.returncode == 2 and "not 'U'" in out.stderr
    # A CDF that is no observatory file.
    out = subprocess.run([ZAVIK, "observatory", "convert", "-o", str(tmp_path / "x.min"),
                          os.path.join(DATA, "TEST_MMA_SHA_2C.cdf")], capture_output=True, text=True)
    assert out.returncode == 2 and "not an observatory file (ImagCDF)" in out.stderr


def test_magnetospheric_model_gives_eoxmagmods_values_in_chaosmagpys_order():
    chaos = zavik.MagnetosphericModel(os.path.join(DATA, "TEST_CHAOS_MMA.cdf"))
    # eoxmagmod's N, E, C at MJD2000 6194.5, 30 N 40 E, 8000 km: B_radius = -C, B_theta = -N, B_phi = E.
    for source, (n, e, c) in {"internal": (1.8492638, 0.5125018, 1.0821300),
                              "external": (-8.6674058, 4.5389678, 6.5762635)}.items():
        br, bt, bp = chaos.synth_values(6194.5, 8000.0, 60.0, 40.0, source=source)
        np.testing.assert_allclose([br, bt, bp], [-c, -n, e], atol=5e-8)
    both = chaos.synth_values(np.full((2, 3), 6194.5), 8000.0, 60.0, 40.0)
    assert both[0].shape == (2, 3)
    np.testing.assert_allclose(both[0], -1.0821300 - 6.5762635, atol=1e-7)
    with pytest.raises(zavik.OutsideSpanError):
        chaos.synth_values(7000.0, 8000.0, 60.0, 40.0)
    with pytest.raises(ValueError, match="source"):
        chaos.synth_values(6194.5, 8000.0, 60.0, 40.0, source="sm")
    with pytest.raises(ValueError, match="solar-magnetic"):
        zavik.MagnetosphericModel(os.path.join(DATA, "TEST_MMA_SHA_2F.cdf"))


def test_magnetospheric_model_by_its_catalogue_name(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    folder = tmp_path / "zavik" / "models"
    folder.mkdir(parents=True)
    shutil.copy(os.path.join(DATA, "TEST_CHAOS_MMA.cdf"), folder / "mma.cdf")
    (folder / "mma.model").write_text("name = mma\nkind = magnetosphere\nfile = mma.cdf\n")
    by_name = zavik.MagnetosphericModel("mma")
    by_path = zavik.MagnetosphericModel(os.path.join(DATA, "TEST_CHAOS_MMA.cdf"))
    args = (np.array([6179.0, 6194.5, 6209.9]), 7000.0, [10.0, 60.0, 170.0], [0.0, 40.0, -90.0])
    for a, b in zip(by_name.synth_values(*args), by_path.synth_values(*args)):
        np.testing.assert_array_equal(a, b)
    row = zavik.models().set_index("name").loc["mma"]
    assert (row["kind"], row["nmin"], row["nmax"]) == ("magnetosphere", 1, 2)
    with pytest.raises(ValueError, match="igrf14 is a model of the main field, not a magnetospheric one"):
        zavik.MagnetosphericModel("igrf14")
    with pytest.raises(ValueError, match="a magnetospheric model"):
        zavik.Model("mma")


def test_satellite_records_feed_the_fit_and_the_synthesis(tmp_path):
    ds = zavik.read_cdf(os.path.join(DATA, "swarm-test_data_01.cdf"))
    rec = zavik.satellite_records(ds)
    assert rec["time"][0] == zavik.mjd2000(2016, 1, 1, 0, 28)
    np.testing.assert_array_equal(rec["B_theta"], -ds["B_NEC"].values[:, 0])
    np.testing.assert_array_equal(rec["radius"], ds["Radius"].values / 1000.0)
    # The model's field there equals zavik point --records (to its print).
    model = zavik.Model(os.path.join(os.path.dirname(__file__), "..", "..", "data", "IGRF14.shc"))
    br, bt, bp = model.synth_values(rec["time"], rec["radius"], rec["theta"], rec["phi"])
    out = subprocess.run([ZAVIK, "point", "--model", "igrf14", "--no-header", "--records",
                          os.path.join(DATA, "swarm-test_data_01.cdf")], check=True, capture_output=True, text=True)
    printed = np.array([line.split()[8:11] for line in out.stdout.splitlines()], float)
    np.testing.assert_allclose(printed, np.column_stack([-bt, bp, -br]), atol=6e-4)
    res = zavik.fit(**rec, nmax=2, order=1, knots=[zavik.mjd2000(2015, 1, 1), zavik.mjd2000(2017, 1, 1)])
    assert res.model.synth_values(rec["time"][:1], rec["radius"][:1], rec["theta"][:1], rec["phi"][:1])[0].shape == (1,)
    # Flags: a flagged vector is NaN, a record with nothing left is dropped.
    ds = ds.assign(Flags_B=("Timestamp", np.where(np.arange(192) < 3, 255, 0).astype(np.uint8)),
                   Flags_F=("Timestamp", np.where(np.arange(192) < 2, 255, 0).astype(np.uint8)))
    rec = zavik.satellite_records(ds)
    assert rec["time"].size == 190 and np.isnan(rec["B_radius"][0]) and not np.isnan(rec["F"][0])
    assert zavik.satellite_records(ds, keep_flagged=True)["time"].size == 192
    with pytest.raises(ValueError, match="satellite magnetic product"):
        zavik.satellite_records(ds.drop_vars("Radius"))


def test_observatory_residuals_take_a_magnetospheric_model_too(tmp_path):
    """zavik residuals of an observatory's minutes with --model A+MMA: the
    model columns move by what zavik point gives for the same sum at the
    station's place and times (the point engine's path, not the station
    engine's)."""
    text = open(os.path.join(IAGA, "bou20141101vmin.min"), newline="").read()
    (tmp_path / "bou.min").write_text(text.replace("2014-11-01", "2016-12-16").replace(" 305  ", " 351  "),
                                      newline="")
    mma = os.path.join(DATA, "TEST_CHAOS_MMA.cdf")

    def model_columns(model):
        out = subprocess.run([ZAVIK, "residuals", "--model", model, "--precision", "6", "bou.min"], cwd=tmp_path,
                             capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        rows = [line.split() for line in out.stdout.splitlines() if not line.startswith("#")]
        return [r[1] for r in rows], np.array([[float(r[3]), float(r[6]), float(r[9])] for r in rows])

    times, plain = model_columns("igrf14")
    _, summed = model_columns("igrf14+" + mma)
    points = "".join(f"{t[:19]} 40.137 254.764 1.682\n" for t in times[::60])
    (tmp_path / "at.txt").write_text(points)

    def point(model):
        out = subprocess.run([ZAVIK, "point", "--model", model, "--precision", "6", "--no-header", "at.txt"],
                             cwd=tmp_path, capture_output=True, text=True, check=True)
        return np.array([[float(x) for x in line.split()[4:7]] for line in out.stdout.splitlines()])

    np.testing.assert_allclose((summed - plain)[::60], point("igrf14+" + mma) - point("igrf14"), atol=2e-5)
    assert np.abs(summed - plain).max() > 1.0  # the magnetosphere's some nT
    refused = subprocess.run([ZAVIK, "residuals", "--sv", "--model", "igrf14+" + mma, "bou.min"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert refused.returncode == 2 and "not its secular variation" in refused.stderr
