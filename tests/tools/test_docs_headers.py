"""The C++ reference's pages: a header's opening comment becomes the text
(its indented lines a literal block), its declarations the code, and an
internal header is left out."""

import os
import runpy
import types

HERE = os.path.dirname(os.path.abspath(__file__))
tool = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "..", "..", "tools", "docs_headers.py")))


def test_a_part_page_shows_each_public_header(tmp_path):
    part = tmp_path / "lib" / "zavik" / "core"
    part.mkdir(parents=True)
    (part / "area.h").write_text("// The area of a circle:\n//   A = pi r^2\n// r in km.\n#pragma once\n\n"
                                 "#include <cmath>\n\nnamespace zavik {\n\n\n// km^2.\ndouble area(double r);\n}\n")
    (part / "inner.h").write_text("// Shared by two sources: not for other callers.\n#pragma once\nint x();\n")
    page = tool.part_page(str(tmp_path), "core", "numbers")
    assert page == ("# core\n\nNumbers.\n\n## `zavik/core/area.h`\n\nThe area of a circle:\n\n```text\n  A = pi r^2\n"
                    "```\n\nr in km.\n\n```cpp\nnamespace zavik {\n\n// km^2.\ndouble area(double r);\n}\n```\n")
    assert "inner.h" not in page
