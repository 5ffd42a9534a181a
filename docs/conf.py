# The documentation site: Markdown pages (MyST), the Python API from its
# docstrings (autodoc, numpydoc), a page per subcommand made from its own
# --help (tools/docs_commands.py, run by the docs target before Sphinx).
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
project = "zavik"
author = "the zavik developers"
copyright = "the zavik developers"
# One version, the project's VERSION file: the command's --version and the
# package's __version__ come from it too.
with open(os.path.join(here, "VERSION")) as f:
    release = version = f.read().strip()

extensions = ["myst_parser", "sphinx.ext.autodoc", "numpydoc"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build", "CHANGELOG.md"]
html_theme = "furo"
html_title = f"zavik {release}"
myst_heading_anchors = 3
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
autodoc_member_order = "bysource"
# The package is imported from the build (PYTHONPATH=build/python).
autodoc_mock_imports = []
