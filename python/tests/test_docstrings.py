"""The check of the package's docstrings: it passes on the package, and
fails when a public function loses its docstring or its Parameters."""

import os
import runpy
import subprocess
import sys
import types

import zavik

TOOL = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_docstrings.py")


def _checker():
    return types.SimpleNamespace(**runpy.run_path(TOOL))


def test_every_public_name_of_the_package_has_a_numpy_docstring():
    out = subprocess.run([sys.executable, TOOL], capture_output=True, text=True, env=dict(os.environ))
    assert out.returncode == 0, out.stdout + out.stderr


def test_a_public_function_that_loses_its_docstring_fails_the_check(monkeypatch):
    check = _checker()
    assert check.problems_of(zavik.cdf) == []
    bare = types.FunctionType(zavik.cdf.read_cdf.__code__, zavik.cdf.read_cdf.__globals__, "read_cdf")
    bare.__module__, bare.__doc__ = "zavik.cdf", None
    monkeypatch.setattr(zavik.cdf, "read_cdf", bare)
    assert check.problems_of(zavik.cdf) == ["zavik.cdf.read_cdf: no docstring"]
    def no_parameters(x):
        """Text without its sections."""
    no_parameters.__module__ = "zavik.cdf"
    monkeypatch.setattr(zavik.cdf, "no_parameters", no_parameters, raising=False)
    assert "zavik.cdf.no_parameters: no NumPy-style Parameters section" in check.problems_of(zavik.cdf)
