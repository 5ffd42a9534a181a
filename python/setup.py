# Installs the package as the build laid it out in build/python (the compiled
# core included): pip install build/python
from setuptools import setup
from setuptools.dist import Distribution


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(
    name="zavik",
    version="0.1.0",
    description="Geomagnetic core-field models: SHC files, fast C++ engines, NumPy, xarray, Dask",
    packages=["zavik"],
    package_data={"zavik": ["_zavik*.so", "data/*.cof"]},
    install_requires=["numpy"],
    distclass=BinaryDistribution,
)
