"""zavik.dask: the field of Dask arrays equals the in-process one, on a
two-process cluster too, and a bad point is named in the whole array."""

import numpy as np
import pytest


def test_dask_on_a_two_process_cluster_equals_in_process(model):
    da = pytest.importorskip("dask.array")
    distributed = pytest.importorskip("distributed")
    import zavik.dask as zd

    rng = np.random.default_rng(3)
    n = 1_000_000
    t = rng.uniform(1, 4198, n)
    th = rng.uniform(0, 180, n)
    ph = rng.uniform(0, 360, n)
    want = model.synth_values(t, 6371.2, th, ph)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            chunks = 125_000
            got = zd.synth_values(model, da.from_array(t, chunks=chunks), 6371.2, da.from_array(th, chunks=chunks),
                                  da.from_array(ph, chunks=chunks))
            values = client.compute(list(got), sync=True)
    for a, b in zip(values, want):
        assert np.array_equal(a, b)


def test_dask_field_equals_in_process(model):
    da = pytest.importorskip("dask.array")
    import zavik.dask as zd

    rng = np.random.default_rng(4)
    n = 20_000
    t = rng.uniform(1, 4198, n)
    lat = rng.uniform(-90, 90, n)
    lon = rng.uniform(-180, 180, n)
    h = rng.uniform(0, 800, n)
    want = model.field(t, lat, lon, h)
    got = zd.field(model, da.from_array(t, chunks=3000), da.from_array(lat, chunks=3000), lon, h)
    for a, b in zip(got, want):
        assert np.array_equal(a.compute(scheduler="threads"), b)


def test_a_bad_point_under_dask_is_named_in_the_whole_array(model):
    da = pytest.importorskip("dask.array")
    import zavik.dask as zd

    r = np.full(1000, 6371.2)
    r[777] = 1e-300
    with pytest.raises(ValueError, match="point 778: radius is too small"):
        model.synth_values(100.0, r, 10.0, 0.0)
    got = zd.synth_values(model, 100.0, da.from_array(r, chunks=100), 10.0, 0.0)
    with pytest.raises(ValueError, match="point 778: radius is too small"):
        got[0].compute(scheduler="synchronous")
    r2 = r.reshape(20, 50)
    got = zd.synth_values(model, 100.0, da.from_array(r2, chunks=(7, 30)), 10.0, 0.0)
    with pytest.raises(ValueError, match="point 778: radius is too small"):
        got[0].compute(scheduler="synchronous")
