"""tools/check_layers.py: a wrong include fails it in every form, and the
project's tree passes it."""
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_layers.py"


def run(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


@pytest.fixture
def tree(tmp_path):
    """A copy of the project's lib/zavik, subs and front ends' headers."""
    for part in ("lib", "subs"):
        shutil.copytree(ROOT / part, tmp_path / part)
    (tmp_path / "cli").mkdir()
    shutil.copy(ROOT / "cli" / "points.h", tmp_path / "cli" / "points.h")
    return tmp_path


def test_the_tree_passes():
    done = run(ROOT)
    assert done.returncode == 0, done.stdout


@pytest.mark.parametrize("file,line,fault", [
    ("lib/zavik/core/planted.h", "#include <zavik/fit/fit.h>", "core includes fit, which is not below it"),
    ("lib/zavik/core/planted.h", '#include "../fit/fit.h"', "core includes fit, which is not below it"),
    ("lib/zavik/core/inner/planted.cpp", '#include "zavik/workflows/fit_inputs.h"', "core includes workflows"),
    ("lib/zavik/fit/planted.cpp", '#include "zavik/coords/dipole.h"', "fit includes coords, which is not below it"),
    ("lib/zavik/model/planted.cpp", '#include "../../../cli/points.h"', "a header of the front end cli/"),
    ("lib/zavik/model/planted.cpp", '#include "zavik/heights.h"', "without its part"),
    ("subs/textio/planted.cpp", '#include "zavik/core/error.h"', "the seed library includes zavik/core/error.h"),
])
def test_a_planted_include_fails(tree, file, line, fault):
    path = tree / file
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(line + "\n")
    done = run(tree)
    assert done.returncode == 1 and fault in done.stdout, done.stdout
