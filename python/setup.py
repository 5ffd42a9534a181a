# The metadata is in pyproject.toml; this only marks the package as one with
# a compiled module, so that the wheel is tagged for this platform.
from setuptools import setup
from setuptools.dist import Distribution


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(distclass=BinaryDistribution)
