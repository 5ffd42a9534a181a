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
