"""The documentation's examples check: it passes on the docs as they
stand (the CTest test docs_examples), and fails when a shown output is
not what the command writes."""

import os
import runpy
import types

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "docs_examples.py")
tool = types.SimpleNamespace(**runpy.run_path(TOOL))


def test_console_blocks_are_read_command_by_command():
    text = "text\n```console\n$ echo a\na\n$ printf 'b\\nc\\n'\nb\nc\n```\n```\n$ not an example\n```\n"
    assert tool.examples(text) == [("echo a", ["a"]), ("printf 'b\\nc\\n'", ["b", "c"])]


def test_a_changed_output_fails_the_check(tmp_path, capsys):
    good, bad = tmp_path / "good.md", tmp_path / "bad.md"
    good.write_text("```console\n$ echo 1 2\n1 2\n```\n")
    bad.write_text("```console\n$ echo 1 2\n1 3\n```\n")
    assert tool.main("/nonexistent", [str(good)]) == 0
    assert tool.main("/nonexistent", [str(bad)]) == 1
    assert "-1 3" in capsys.readouterr().out
