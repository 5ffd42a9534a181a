#!/usr/bin/env python3
"""Checks that every public name of the Python package has a NumPy-style
docstring: each public function and method (no leading underscore) of the
package's modules has one, and one that takes arguments has a
"Parameters" section; each public class has one. Prints each name that
falls short and exits 1 if there is any.

    PYTHONPATH=build/python python3 tools/check_docstrings.py [MODULE ...]
"""
import importlib
import inspect
import sys

MODULES = ["zavik", "zavik.model", "zavik.model_utils", "zavik.fitting", "zavik.observatory", "zavik.times",
           "zavik.coords", "zavik.cdf", "zavik.magnetosphere", "zavik.dask", "zavik.plot"]


def _takes_arguments(fn):
    try:
        params = list(inspect.signature(fn).parameters.values())
    except (TypeError, ValueError):
        return False
    return any(p.name not in ("self", "cls") for p in params)


def problems_of(module):
    """The public names of a module (defined there) that lack a NumPy-style docstring."""
    out = []
    for name, obj in vars(module).items():
        if name.startswith("_") or getattr(obj, "__module__", None) != module.__name__:
            continue
        if inspect.isclass(obj):
            if not inspect.getdoc(obj):
                out.append(f"{module.__name__}.{name}: a class without a docstring")
            for attr, member in vars(obj).items():
                if attr.startswith("_") or not (inspect.isfunction(member) or isinstance(member, property)):
                    continue
                doc = inspect.getdoc(member)
                if not doc:
                    out.append(f"{module.__name__}.{name}.{attr}: no docstring")
        elif inspect.isfunction(obj):
            doc = inspect.getdoc(obj)
            if not doc:
                out.append(f"{module.__name__}.{name}: no docstring")
            elif _takes_arguments(obj) and "Parameters\n----------" not in doc:
                out.append(f"{module.__name__}.{name}: no NumPy-style Parameters section")
    return out


def main(names):
    found = []
    for name in names or MODULES:
        found += problems_of(importlib.import_module(name))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
