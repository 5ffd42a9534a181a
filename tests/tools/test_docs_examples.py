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


def test_python_blocks_run_and_pycon_blocks_compare_their_output(tmp_path, capsys):
    good, bad = tmp_path / "good.md", tmp_path / "bad.md"
    good.write_text("```pycon\n>>> x = [1, 2]\n>>> sum(x)\n3\n```\n```python\nassert 2 + 2 == 4\n```\n")
    bad.write_text("```pycon\n>>> sum([1, 2])\n4\n```\n```python\nraise ValueError('stale example')\n```\n")
    assert tool.main("/nonexistent", [str(good)]) == 0
    assert tool.main("/nonexistent", [str(bad)]) == 1
    out = capsys.readouterr().out
    assert "Expected:\n    4\nGot:\n    3" in out
    assert "ValueError: stale example" in out
    assert "2 examples, 2 differ" in out


def test_the_shown_server_address_is_replaced_by_the_running_one():
    class Fake:
        def address(self):
            return "http://127.0.0.1:1"
    assert tool.run("/nonexistent", "echo http://127.0.0.1:8080/api/v1/health", Fake()) == [
        "http://127.0.0.1:1/api/v1/health"]
