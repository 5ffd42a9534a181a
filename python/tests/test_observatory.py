"""Observatory data from Python: read_iaga2002 against the file's own
numbers, Model.residuals against the zavik residuals command, its means
against NumPy means of the same records, the sensor-frame refusal, and the
residual plot."""

import os
import subprocess

import numpy as np
import pytest

import zavik

BIN = os.environ.get("ZAVIK_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ZAVIK = os.path.join(BIN, "zavik")
DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data")
MINUTES = os.path.join(DATA, "iaga2002", "bou20141101vmin.min")
IGRF = os.path.join(DATA, "IGRF14.shc")


def test_read_iaga2002_gives_the_files_numbers():
    ds = zavik.read_iaga2002(MINUTES)
    assert ds.attrs["station"] == "BOU" and ds.attrs["station_name"] == "Boulder"
    assert (ds.attrs["latitude"], ds.attrs["longitude"], ds.attrs["elevation"]) == (40.137, 254.764, 1682.0)
    assert ds.attrs["reported"] == "HDZF" and ds.attrs["data_type"] == "variation"
    assert ds.attrs["interval_s"] == 60.0
    assert list(ds.data_vars) == ["H", "D", "Z", "F"]
    assert ds["D"].attrs["units"] == "degrees" and ds["H"].attrs["units"] == "nT"
    assert ds.sizes["time"] == 1440
    assert ds["time"].values[0] == np.datetime64("2014-11-01T00:00:00")
    assert ds["time"].values[-1] == np.datetime64("2014-11-01T23:59:00")
    # "2014-11-01 00:00:00.000 305 20873.75 -9.99 47477.30 52397.33"
    assert ds["H"].values[0] == 20873.75 and ds["D"].values[0] == -9.99 / 60.0
    adjusted = zavik.read_iaga2002(os.path.join(DATA, "iaga2002", "BOU202005adj.min"))
    assert list(adjusted.data_vars) == ["H", "E"]
    assert np.isnan(adjusted["H"].values).sum() == 1
    # A header without coordinates reads; the model's field there is refused.
    llo = zavik.read_iaga2002(os.path.join(DATA, "iaga2002", "LLO20200106vmin.min"))
    assert np.isnan(llo.attrs["latitude"]) and llo.sizes["time"] == 241
    bare = ds.assign_attrs(latitude=np.nan, elevation=np.nan)
    with pytest.raises(ValueError, match="BOU: the header gives no Geodetic Latitude, Elevation of the station"):
        zavik.Model(IGRF).residuals(bare)


def test_read_iaga2002_refuses_what_the_command_refuses(tmp_path):
    """Arguments of the wrong type, a file given twice, times that go back
    from one file to the next, one code at two places."""
    with pytest.raises(TypeError, match="path_or_paths: a path as str or os.PathLike, not bytes"):
        zavik.read_iaga2002(MINUTES.encode())
    with pytest.raises(TypeError, match="path_or_paths: a path or a list of paths, not int"):
        zavik.read_iaga2002(3)
    with pytest.raises(TypeError, match="ds: an xarray.Dataset of zavik.read_iaga2002, not dict"):
        zavik.Model(IGRF).residuals({})
    text = open(MINUTES, newline="").read()
    (tmp_path / "copy.min").write_text(text, newline="")
    (tmp_path / "moved.min").write_text(text.replace("40.137", "40.200"), newline="")
    for paths, message in (([MINUTES, MINUTES], "the same file as .*, given twice"),
                           ([MINUTES, str(tmp_path / "copy.min")], "line 26: the time 2014-11-01 is not after"),
                           ([MINUTES, str(tmp_path / "moved.min")], "the station 'BOU' is at latitude 40.2")):
        with pytest.raises(ValueError, match=message):
            zavik.read_iaga2002(paths)


def command_rows(args, cwd):
    """The command's rows (fields split) and column names."""
    done = subprocess.run([ZAVIK, "residuals", "--precision", "9", *args], capture_output=True, text=True, cwd=cwd)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines() if not line.startswith("# note:")]  # a caveat, not a column
    return [line.split() for line in lines if not line.startswith("#")], lines[0].split()[3:], done.stderr


def python_rows(got):
    """A Dataset of Model.residuals written as the command writes its rows
    at --precision 9 (D's columns to 11 decimals, counts whole)."""
    rows = []
    times = got["time"].values.astype("datetime64[ms]")
    for i in range(got.sizes["time"]):
        row = [str(times[i])]
        for name in got.data_vars:
            v = got[name].values[i]
            if name.endswith("_n"):
                row.append(str(int(v)))
            elif np.isnan(v):
                row.append("nan")
            else:
                row.append(f"{v:.{11 if name.lstrip('d').startswith('D') else 9}f}")
        rows.append(row)
    return rows


@pytest.mark.parametrize("case", [
    ([MINUTES], {}),
    ([MINUTES], {"mean": "hour"}),
    ([MINUTES], {"mean": "day"}),
    ([os.path.join(DATA, "iaga2002", "BOU202005adj.min")], {"declination_base": 8.2}),
    ([os.path.join(DATA, "iaga2002", "BOU202005adj.min")], {"declination_base": 8.2, "mean": "hour"}),
    ([os.path.join(DATA, "iaga2002", "BOU20200831vhor.hor")], {"mean": "day"}),
], ids=["records", "hourly", "daily", "relative-E", "relative-E-hourly", "variation-daily"])
def test_residuals_equal_the_commands_digit_for_digit(case, tmp_path):
    """Records and means of the sample files, by the command and by
    Model.residuals: the same rows, the same text at the command's
    precision, the same means left out."""
    paths, options = case
    args = ["--model", IGRF, *paths]
    if "mean" in options:
        args += ["--mean", options["mean"]]
    if "declination_base" in options:
        args += ["--declination-base", str(options["declination_base"])]
    rows, names, stderr = command_rows(args, tmp_path)
    got = zavik.Model(IGRF).residuals(zavik.read_iaga2002(paths), **options)
    assert list(got.data_vars) == names
    assert python_rows(got) == [r[1:] for r in rows]
    left = got.attrs.get("means_left_out", 0)
    assert (f"{left} " in stderr and "left out" in stderr) == (left > 0)


def test_means_are_the_numpy_means_of_the_records():
    model = zavik.Model(IGRF)
    ds = zavik.read_iaga2002(MINUTES)
    records = model.residuals(ds)
    hourly = model.residuals(ds, mean="hour")
    hours = records["time"].values.astype("datetime64[h]")
    for name in ("X", "Z", "F", "Z_model", "D_res"):
        want = [np.nanmean(records[name].values[hours == h]) for h in np.unique(hours)]
        assert np.allclose(hourly[name].values, want, rtol=1e-13, atol=1e-9), name
    # Stamped at the centroid of the minutes, as the published products are.
    assert hourly["time"].values[0] == np.datetime64("2014-11-01T00:29:30")
    assert (hourly["X_n"].values == 60).all()
    daily = model.residuals(ds, mean="day")
    assert daily.sizes["time"] == 1 and daily["time"].values[0] == np.datetime64("2014-11-01T11:59:30")
    assert daily["F_n"].values[0] == 1440 and daily.attrs["means_left_out_by_component"]["F"] == 0


def test_sensor_frames_are_refused_and_residuals_plotted(tmp_path):
    text = open(os.path.join(DATA, "iaga2002", "LLO20200106vmin.min")).read()
    at = text.index(" Reported")
    text = (text[:at] + " Geodetic Latitude      30.5                                         |\n"
            " Geodetic Longitude     269.2                                        |\n" + text[at:])
    (tmp_path / "llo.min").write_text(text)
    llo = zavik.read_iaga2002(str(tmp_path / "llo.min"))
    assert list(llo.data_vars) == ["U", "V", "W"]
    model = zavik.Model(IGRF)
    with pytest.raises(ValueError, match="the components UVW .* are not geographic"):
        model.residuals(llo)
    pytest.importorskip("matplotlib")
    import matplotlib.image as mpimg

    from zavik.plot import plot_residuals

    out = tmp_path / "res.png"
    fig = plot_residuals(model.residuals(zavik.read_iaga2002(MINUTES), mean="hour"), output=str(out))
    assert "BOU (Boulder): observed minus IGRF14.shc, hourly means" in fig.axes[0].get_title()
    assert len(fig.axes) == 6
    image = mpimg.imread(str(out))
    assert image.shape[0] > 600 and image[..., :3].std() > 0.05


def test_secular_variation_equals_the_commands(tmp_path):
    """A synthetic station of daily values at noon with X rising 20 nT/yr:
    Model.residuals(sv=True) gives the command's --sv lines, and the
    rate."""
    lines = [" Format                 IAGA-2002                                    |",
             " IAGA CODE              SYN                                          |",
             " Geodetic Latitude      45.000                                       |",
             " Geodetic Longitude     10.000                                       |",
             " Elevation              100                                          |",
             " Reported               XYZF                                         |",
             " Data Interval Type     1-day                                        |",
             "DATE       TIME         DOY     SYNX      SYNY      SYNZ      SYNF   |"]
    start = np.datetime64("2015-01-01")
    for d in range(3 * 365 + 1):
        day = start + np.timedelta64(d, "D")
        years = (d + 0.5) / 365.25
        doy = (day - day.astype("datetime64[Y]")).astype(int) + 1
        lines.append(f"{day} 12:00:00.000 {doy:03d}   {21000 + 20 * years:10.2f}{1500 - 5 * years:10.2f}"
                     f"{43000.0:10.2f}  99999.00")
    (tmp_path / "syn.day").write_text("\n".join(lines) + "\n")
    done = subprocess.run([ZAVIK, "residuals", "--model", IGRF, "--sv", "--precision", "9", "syn.day"],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    rows = [line.split() for line in done.stdout.splitlines() if not line.startswith("#")]
    got = zavik.Model(IGRF).residuals(zavik.read_iaga2002(str(tmp_path / "syn.day")), sv=True)
    names = [line for line in done.stdout.splitlines() if not line.startswith("# note:")][0].split()[3:]
    assert list(got.data_vars) == names
    assert python_rows(got) == [r[1:] for r in rows]
    assert np.allclose(got["dX"].values, 20.0, atol=4e-3)  # the file's values to 0.01 nT
    assert got["dX"].attrs["units"] == "nT/yr"


def test_residual_plots_break_at_gaps_and_refuse_empty_series(tmp_path):
    """Hourly residuals with three hours missing: each panel has its zero
    line and breaks its line at the gap; the title names the means. A
    series with no value (the one day's monthly mean left out) is refused,
    saying why, not drawn as empty panels."""
    pytest.importorskip("matplotlib")
    from zavik.plot import plot_residuals

    model = zavik.Model(IGRF)
    ds = zavik.read_iaga2002(MINUTES)
    hours = ds["time"].values.astype("datetime64[h]").astype(int) % 24
    hourly = model.residuals(ds.isel(time=(hours < 5) | (hours > 7)), mean="hour")
    fig = plot_residuals(hourly, output=str(tmp_path / "gap.png"))
    assert "hourly means" in fig.axes[0].get_title()
    for ax in fig.axes:
        zero, series = ax.lines[0], ax.lines[1]
        assert list(zero.get_ydata()) == [0.0, 0.0]
        t = np.asarray(series.get_xdata())
        assert np.isnat(t).sum() == 1  # broken once, at the gap from 04:29:30 to 08:29:30
    with pytest.raises(ValueError, match="no residuals to plot: every monthly mean was left out"):
        plot_residuals(model.residuals(ds, mean="month"))


def test_products_and_written_files(tmp_path):
    """zavik.observatory.filter gives the command's product and USGS's
    published minute values (within the 0.01 nT of the two roundings);
    to_iaga2002 writes files that read back to the Dataset, byte for byte
    the command's."""
    import zavik.observatory as obs
    sec = zavik.read_iaga2002(os.path.join(DATA, "iaga2002", "LLO20200106vsec.sec"))
    published = zavik.read_iaga2002(os.path.join(DATA, "iaga2002", "LLO20200106vmin.min"))
    minutes = obs.filter(sec, to="minute")
    assert minutes.attrs["interval_type"] == "filtered 1-minute (00:15-01:45)"
    assert "Gaussian" in minutes.attrs["comments"]
    assert np.array_equal(minutes["time"].values, published["time"].values)
    for c in "UVW":
        got, want = minutes[c].values[1:-1], published[c].values[1:-1]
        assert np.nanmax(np.abs(got - want)) <= 0.01 + 1e-9, c
        assert np.isnan(minutes[c].values[0]) and np.isnan(minutes[c].values[-1])  # windows beyond the file
    path = tmp_path / "llo.min"
    obs.to_iaga2002(minutes, path)
    back = zavik.read_iaga2002(str(path))
    for c in "UVW":
        assert np.allclose(back[c].values, minutes[c].values, atol=0.005 + 1e-9, equal_nan=True)
    done = subprocess.run([ZAVIK, "observatory", "filter", "--to", "minute", "-o", str(tmp_path / "cmd.min"),
                           os.path.join(DATA, "iaga2002", "LLO20200106vsec.sec")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "cmd.min").read_text().splitlines()[-200:] == path.read_text().splitlines()[-200:]
    hours = obs.filter(sec, to="hour")
    assert str(hours["time"].values[0]).startswith("2020-01-06T00:29:30")
    with pytest.raises(ValueError, match="cannot be made from one-minute values"):
        obs.filter(published, to="minute")
    bou = zavik.read_iaga2002(MINUTES)
    daily = obs.filter(bou, to="day")
    assert daily.sizes["time"] == 1 and daily.attrs["interval_s"] == 86400.0
    obs.to_iaga2002(daily, tmp_path / "bou.day")
    again = zavik.read_iaga2002(str(tmp_path / "bou.day"))
    assert abs(again["D"].values[0] - daily["D"].values[0]) < 0.005 / 60 + 1e-12  # D in minutes of arc in the file


def test_not_recorded_values_are_written_as_not_recorded(tmp_path):
    """A component the file did not record (88888.00) reads as NaN, and is
    written back as 88888.00, by the Dataset and by its hourly product;
    missing values stay 99999.00."""
    import zavik.observatory as obs
    lines = open(MINUTES).read().split("\n")
    records = [k for k, line in enumerate(lines) if line[:4].isdigit()]
    for k in records:
        lines[k] = lines[k][:60] + "  88888.00"  # F not recorded
    lines[records[5]] = lines[records[5]][:30] + "  99999.00" + lines[records[5]][40:]  # one H missing
    edited = tmp_path / "edited.min"
    edited.write_text("\n".join(lines))
    ds = zavik.read_iaga2002(str(edited))
    assert np.isnan(ds["F"].values).all() and np.isnan(ds["H"].values[5])
    obs.to_iaga2002(ds, tmp_path / "back.min")
    back = (tmp_path / "back.min").read_text().split("\n")
    rows = [line for line in back if line[:4].isdigit()]
    assert len(rows) == len(records) and all(row.endswith("  88888.00") for row in rows)
    assert rows[5][30:40] == "  99999.00" and rows[4][30:40] != "  99999.00"
    hours = obs.filter(ds, to="hour")
    obs.to_iaga2002(hours, tmp_path / "bou.hor")
    rows = [line for line in (tmp_path / "bou.hor").read_text().split("\n") if line[:4].isdigit()]
    assert len(rows) == 24 and all(row.endswith("  88888.00") and "99999" not in row for row in rows)


def test_means_of_one_second_records_go_by_way_of_gaussian_minutes(tmp_path):
    """Residuals of one-second records: mean="minute" gives the Gaussian
    minute values (those of zavik.observatory.filter), and hourly means are
    the boxcar means of those minutes, not of the seconds themselves (the
    two-step products), on a disturbed day where the two differ."""
    import zavik.observatory as obs
    text = open(os.path.join(DATA, "iaga2002", "LLO20200106vsec.sec")).read()
    text = text.replace(" Reported               UVWNUL                                       |",
                        " Geodetic Latitude      30.368                                       |\n"
                        " Geodetic Longitude     269.223                                      |\n"
                        " Elevation              10                                           |\n"
                        " Reported               XYZNUL                                       |")
    text = text.replace("LLOU      LLOV      LLOW", "LLOX      LLOY      LLOZ")
    (tmp_path / "llo.sec").write_text(text)
    ds = zavik.read_iaga2002(str(tmp_path / "llo.sec"))
    model = zavik.Model(IGRF)
    minutes = model.residuals(ds, mean="minute")
    filtered = obs.filter(ds, to="minute")
    assert np.allclose(minutes["X"].values, filtered["X"].values[:minutes.sizes["time"]], atol=1e-9, equal_nan=True)
    assert minutes["X_n"].values[1] == 91 and minutes["X_n"].values[0] == 46
    hours = model.residuals(ds, mean="hour")
    two_step = obs.filter(ds, to="hour")
    # The product keeps the short last hour (04), missing; the residuals' means leave it out.
    assert two_step.sizes["time"] == hours.sizes["time"] + 1 and np.isnan(two_step["Z"].values[-1])
    assert np.allclose(hours["Z"].values, two_step["Z"].values[:-1], atol=1e-9)
    # A boxcar of each hour's seconds is another number.
    plain = [ds["X"].values[3600 * k:3600 * (k + 1)].mean() for k in range(1, 4)]
    assert np.max(np.abs(np.array(plain) - hours["X"].values[1:4])) > 0.01
    assert hours.attrs["filter"] == "one-minute values by INTERMAGNET's Gaussian filter, then their hourly means"


def test_station_coords_replace_a_files_own(tmp_path):
    """A file without the station's position: refused where the field is
    needed, and with the user's position the same residuals as the file
    that gives it, by the command and by Python."""
    text = open(MINUTES).read()
    bare = "".join(line for line in text.splitlines(keepends=True)
                   if not line.startswith((" Geodetic Latitude", " Geodetic Longitude", " Elevation")))
    (tmp_path / "bare.min").write_text(bare)
    ds = zavik.read_iaga2002(MINUTES)
    where = f"{ds.attrs['latitude']}/{ds.attrs['longitude']}/{ds.attrs['elevation']}"
    refused = subprocess.run([ZAVIK, "residuals", "--model", IGRF, "bare.min"], capture_output=True, text=True,
                             cwd=tmp_path)
    assert refused.returncode == 2 and "the header gives no" in refused.stderr
    given = subprocess.run([ZAVIK, "residuals", "--model", IGRF, "--mean", "hour", "--station-coords", where,
                            "bare.min"], capture_output=True, text=True, cwd=tmp_path)
    own = subprocess.run([ZAVIK, "residuals", "--model", IGRF, "--mean", "hour", MINUTES], capture_output=True,
                         text=True)
    assert given.returncode == 0, given.stderr
    assert given.stdout == own.stdout
    # zavik fit takes the station's position the same way: the same model.
    fits = []
    for args in (["--station-coords", where, "bare.min"], [MINUTES]):
        done = subprocess.run([ZAVIK, "fit", "--nmax", "1", "--order", "1", "--knot-step", "1", "--span", "2014/2016",
                               "--lambda-s", "1", "--huber", "off", "-o", "f.shc", *args],
                              capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        fits.append([line for line in (tmp_path / "f.shc").read_text().splitlines() if not line.startswith("#")])
    assert fits[0] == fits[1]
    fixed = zavik.read_iaga2002(str(tmp_path / "bare.min"),
                                station_coords=(ds.attrs["latitude"], ds.attrs["longitude"], ds.attrs["elevation"]))
    a, b = zavik.Model(IGRF).residuals(fixed, mean="hour"), zavik.Model(IGRF).residuals(ds, mean="hour")
    assert np.array_equal(a["X_res"].values, b["X_res"].values)
    assert "given by the user" in fixed.attrs["comments"]
    with pytest.raises(ValueError, match="station_coords"):
        zavik.read_iaga2002(MINUTES, station_coords=(95.0, 0.0, 0.0))


def test_mseed_reads_as_iaga2002_and_filters_as_numpy(tmp_path):
    src = os.path.join(DATA, "miniseed", "BOU20200831-min.mseed")
    ds = zavik.read_mseed(src, station_coords=(40.137, 254.763, 1682.0))
    assert list(ds.attrs["components"]) == ["H", "E", "Z", "F"] and ds.attrs["interval_s"] == 60.0
    assert ds.sizes["time"] == 240 and ds.attrs["station"] == "BOU"
    # The same records through the command's IAGA-2002 and back.
    iaga = tmp_path / "bou.min"
    done = subprocess.run([ZAVIK, "observatory", "convert", src, "-o", str(iaga)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    back = zavik.read_iaga2002(str(iaga))
    for c in "HEZF":
        assert np.allclose(back[c].values, ds[c].values, rtol=0, atol=0.005 + 1e-9)  # to the file's 0.01 nT
    # Residuals of the miniSEED file are those of its IAGA-2002 form (to the
    # format's 0.01 nT).
    def residual_lines(path):
        done = subprocess.run([ZAVIK, "residuals", "--model", IGRF, "--station-coords", "40.137/254.763/1682",
                               "--declination-base", "9.0", str(path)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return [line.split() for line in done.stdout.splitlines() if line.startswith("BOU")]
    a, b = residual_lines(src), residual_lines(iaga)
    assert len(a) == 240 and len(a) == len(b)
    assert np.allclose(np.array([r[2:] for r in a], float), np.array([r[2:] for r in b], float), rtol=0, atol=0.011)
    # A 3-tap moving average as a custom filter, against NumPy's convolution.
    taps = tmp_path / "mean3.json"
    taps.write_text('{"window": [0.3333333333333333, 0.3333333333333333, 0.3333333333333334], '
                    '"sample_period_s": 60, "output_period_s": 120}')
    out = tmp_path / "f.min"
    done = subprocess.run([ZAVIK, "observatory", "filter", "--to", "minute", "--filter", str(taps), src,
                           "-o", str(out)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "filtered custom interval" in out.read_text()
    got = zavik.read_iaga2002(str(out))
    h = ds["H"].values
    want = np.convolve(h, np.full(3, 1.0 / 3.0), mode="same")[::2]  # outputs at even minutes
    assert np.allclose(got["H"].values[1:-1], want[1:len(got["H"]) - 1], rtol=0, atol=0.005 + 1e-9)
    # A mapping of channels names the components; one the file has not is refused.
    renamed = zavik.read_mseed(src, channels={"H": "X", "E": "Y"})
    assert list(renamed.attrs["components"]) == ["X", "Y", "Z", "F"]
    with pytest.raises(ValueError, match="which the file has not"):
        zavik.read_mseed(src, channels="Q=X")
