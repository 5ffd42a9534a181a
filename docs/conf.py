# The documentation site: Markdown pages (MyST), the Python API from its
# docstrings (autodoc, numpydoc), a page per subcommand made from its own
# --help (tools/docs_commands.py, run by the docs target before Sphinx).
import os

from sphinx_gallery.sorting import FileNameSortKey

here = os.path.dirname(os.path.abspath(__file__))
project = "zavik"
author = "the zavik developers"
copyright = "the zavik developers"
# One version, the project's VERSION file: the command's --version and the
# package's __version__ come from it too.
with open(os.path.join(here, "VERSION")) as f:
    release = version = f.read().strip()

extensions = ["myst_parser", "sphinx.ext.autodoc", "numpydoc", "sphinx_gallery.gen_gallery"]
# The gallery's examples run as the site is built, each drawing its picture.
sphinx_gallery_conf = {
    "examples_dirs": "examples",
    "gallery_dirs": "gallery",
    "filename_pattern": r"plot_",
    "abort_on_example_error": True,
    "download_all_examples": False,
    "within_subsection_order": FileNameSortKey,
}
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build", "CHANGELOG.md", "examples"]
html_theme = "furo"
html_title = f"zavik {release}"
myst_heading_anchors = 3
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
autodoc_member_order = "bysource"
# The package is imported from the build (PYTHONPATH=build/python).
autodoc_mock_imports = []


def setup(app):
    # The console examples show a command after "$ " and then what it
    # writes, whose header lines begin with "#": those are output, not a
    # root prompt, so only "$ " begins a command.
    import re

    from pygments.lexers.shell import BashSessionLexer

    class DollarSessionLexer(BashSessionLexer):
        name = "zavik console"
        aliases = []
        _ps1rgx = re.compile(r"^(\$ )(.*\n?)")

    app.add_lexer("console", DollarSessionLexer)
