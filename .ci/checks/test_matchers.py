"""The checks' own logic, tested on its own: each matcher holds where it must, and fails where it
must, the faults it once let through among them. Run by the check matchers:

    python3 -m unittest discover -s .ci -p 'test_*.py'
"""

from __future__ import annotations

import re
import unittest

from checks import matchers
from checks.fault import Fault, Place
from checks.pages import Heading, parse

SAMPLE = [
    "$ ./build/release/ranged-for",
    "Working with Ranged For Loops",
    "",
    "12",
    "654",
    "",
    "",
    "",
    "The grand total of your numbers is 666",
    "$ echo $?",
    "0",
]


class Screens(unittest.TestCase):
    def test_diff_is_numbered_by_the_page(self) -> None:
        diff = matchers.page_diff("a\nb\nc\n", "a\nB\nc\n", "README.md", 67)
        self.assertIn("--- the page, README.md", diff)
        self.assertIn("@@ -67,3 +1,3 @@", diff)
        self.assertIn("-b\n+B", diff)

    def test_rewrite_keeps_fences_and_prefix(self) -> None:
        cases = [
            (
                "plain",
                ["x", "```text", "old", "```", "y"],
                2,
                4,
                "",
                ["x", "```text", "new", "", "z", "```", "y"],
            ),
            (
                "quoted",
                ["> ```text", "> old", "> ```"],
                1,
                3,
                "> ",
                ["> ```text", "> new", ">", "> z", "> ```"],
            ),
            ("empty", ["```text", "```"], 1, 2, "", ["```text", "new", "", "z", "```"]),
        ]
        for name, lines, start, end, prefix, want in cases:
            with self.subTest(name):
                self.assertEqual(
                    matchers.rewrite_block(lines, start, end, prefix, "new\n\nz\n"), want
                )

    def test_the_enter_rule_both_ways(self) -> None:
        screen = matchers.without_enter(SAMPLE)
        assert screen is not None
        self.assertEqual(screen[4:8], ["654", "", "", "The grand total of your numbers is 666"])
        self.assertEqual(matchers.with_enter(screen), SAMPLE)
        self.assertEqual(matchers.program_output(SAMPLE), screen[1:8])

    def test_a_sample_with_no_enter_fails(self) -> None:
        self.assertIsNone(matchers.without_enter(["$ p", "a", "total"]))

    def test_the_end_of_a_longer_output_is_whole_lines(self) -> None:
        # Kept by bytes, a longer first line was cut: "ing with Ranged For Loops".
        expected = "Working with Ranged For Loops\nend\n"
        shown = "$ build\nWorking with Ranged For Loops\nend\n"
        self.assertEqual(matchers.last_lines(shown, len(expected.splitlines())), expected)
        longer = "Working with Ranged For Loops\nmore\nend\n"
        self.assertNotEqual(matchers.last_lines(longer, 2), expected)

    def test_what_a_command_showed(self) -> None:
        screen = "$ cmake --build x\n[50%] a\n[100%] Built target t\n$ ./t\nout\n"
        self.assertEqual(
            matchers.command_output(screen, "cmake --build x"), ["[50%] a", "[100%] Built target t"]
        )
        self.assertEqual(matchers.command_output(screen, "./t"), ["out"])
        self.assertEqual(matchers.command_output(screen, "cmake"), [])

    def test_numbers_shown(self) -> None:
        self.assertEqual(matchers.shown_numbers("$ run\nbanner\n7\n12\n\n14\n"), ["7", "12"])


class LinesInRow(unittest.TestCase):
    def test_cases(self) -> None:
        got = ["x", "The grand total of your numbers is 1265", "$ echo $?"]
        cases = [
            ("exact", ["The grand total of your numbers is 1265"], False, True, None),
            ("a word inside", ["of your numbers"], False, True, None),
            (
                "a number differs",
                ["The grand total of your numbers is 1272"],
                False,
                False,
                [got[1]],
            ),
            ("half a word", ["he grand"], False, None, None),
            ("not in a row", ["x", "$ echo $?"], False, None, None),
        ]
        for name, want, start, exact, found in cases:
            with self.subTest(name):
                verdict = matchers.lines_in_row(want, got, start)
                if exact is None:
                    self.assertIsNone(verdict)
                    continue
                assert verdict is not None
                self.assertEqual(verdict.exact, exact)
                if found is not None:
                    self.assertEqual(verdict.found, found)

    def test_start_of_a_line_up_to_a_word_end(self) -> None:
        line = ["100% tests passed, 0 tests failed out of 17"]
        exact = matchers.lines_in_row(["100% tests passed"], line, True)
        self.assertTrue(exact is not None and exact.exact)
        self.assertIsNone(matchers.lines_in_row(["100% tests pass"], line, True))
        self.assertIsNone(matchers.lines_in_row(["tests passed"], line, True))
        loose = matchers.lines_in_row(["90% tests passed"], line, True)
        assert loose is not None
        self.assertEqual((loose.exact, loose.found), (False, ["100% tests passed"]))


class Code(unittest.TestCase):
    CODE = matchers.code_lines(
        "int main() {\n    // a comment\n    for (int n : v) {\n        f(n);\n    }\n}\n"
    )

    def test_quoted_word_by_word(self) -> None:
        self.assertIsNone(matchers.quoted_code(["for (int n :  v) {", "  f(n);"], self.CODE))

    def test_quoted_code_that_differs_gets_the_closest_lines(self) -> None:
        closest = matchers.quoted_code(["for (int n : v) {", "    g(n);", "}"], self.CODE)
        self.assertEqual(closest, ["for (int n : v) {", "    f(n);", "}"])

    def test_change_lines_keeps_the_indent(self) -> None:
        source = "int main() {\n    for (int n : v) {\n        f(n);\n    }\n}\n"
        changed = matchers.change_lines(
            source, ["for (int n : v) {"], ["for (auto& n : v) {", "    n *= 2;"]
        )
        self.assertEqual(
            changed,
            "int main() {\n    for (auto& n : v) {\n        n *= 2;\n        f(n);\n    }\n}\n",
        )
        self.assertIsNone(matchers.change_lines(source, ["for (long n : v) {"], ["x"]))

    def test_install_arguments(self) -> None:
        self.assertEqual(
            matchers.install_arguments("apt-get install -y git g++ && git config x"), ["git", "g++"]
        )
        with self.assertRaises(ValueError):
            matchers.install_arguments("apt-get install -y")


class Sessions(unittest.TestCase):
    def test_only_addresses_and_process_ids_may_differ(self) -> None:
        page = [
            "Breakpoint 1 at 0x1351: file main.cpp, line 21.",
            "(gdb) p total",
            "$1 = 0",
            "(gdb) c",
            "[Inferior 1 (process 23818) exited normally]",
        ]
        screen = [
            "Breakpoint 1 at 0x5555: file main.cpp, line 21.",
            "(gdb) p total",
            "$1 = 12",
            "(gdb) c",
            "[Inferior 1 (process 4242) exited normally]",
        ]
        blocks = matchers.session_blocks(page, [0, 3], screen)
        # The page's own lines where only an address or a process id differs; the screen's
        # value in its block.
        self.assertEqual(blocks[0], [page[0], "(gdb) p total", "$1 = 12"])
        self.assertEqual(blocks[1], ["(gdb) c", page[4]])

    def test_an_answer_by_its_type_and_value(self) -> None:
        for answer in ("(int32_t) $1 = 12", "(int32_t) 12"):
            with self.subTest(answer):
                self.assertEqual(matchers.type_and_value(answer), "(int32_t) 12")
        self.assertNotEqual(matchers.type_and_value("(int) $1 = 12"), "(int32_t) 12")

    def test_the_question_right_after_the_program_path(self) -> None:
        screen = ["Starting program: /p", "", "This GDB asks", "Q? (y or [n]) n", "D.", "x"]
        lines = ["Q? (y or [n]) n", "D."]
        self.assertEqual(
            matchers.without_question(screen, "Q? (y or [n])", lines), ["Starting program: /p", "x"]
        )
        self.assertIsNone(matchers.without_question(screen, "Q? (y or [n])", [lines[0], "E."]))
        self.assertIsNone(matchers.without_question(screen[1:], "Q? (y or [n])", lines))

    def test_the_folder_as_the_page_shows_it(self) -> None:
        screen = "Starting program: /tmp/x/ranged-for/build/debug/ranged-for \r\n"
        self.assertEqual(
            matchers.as_on_page(screen, ["/tmp/x/ranged-for"], "/home/you/ranged-for"),
            "Starting program: /home/you/ranged-for/build/debug/ranged-for",
        )


class Facts(unittest.TestCase):
    def test_whole_tokens(self) -> None:
        cases = [
            ("3.22", "CMake 3.22.1", False),
            ("3.22", "CMake 3.22 or later", True),
            ("tbreak 3", "(gdb) tbreak 30", False),
            ("tbreak 30", "(gdb) tbreak  30", True),
            ("test", "the tests", False),
            ("git clone ADDRESS ranged-for", "$ git clone /tmp/source ranged-for", True),
            ("1265", "1,265", False),
            ("-N", "bash .ci/run -N", True),
        ]
        for fact, text, found in cases:
            with self.subTest(fact=fact, text=text):
                self.assertEqual(matchers.fact_pattern(fact).search(text) is not None, found)

    def test_judge(self) -> None:
        facts = [
            ("R.md", 1, "S", "654"),
            ("R.md", 2, "S", "655"),
            ("R.md", 3, "S", "src/main.cpp"),
            ("R.md", 4, "S", "17.5"),
            ("R.md", 5, "S", "99"),
        ]
        verdicts = matchers.judge(
            facts,
            lambda page, section: "12 654 17.5",
            claimed={("R.md", 5, "99")},
            listed={("R.md", 4, "17.5"), ("R.md", 9, "gone")},
            exists=lambda path: path == "src/main.cpp",
        )
        self.assertEqual(
            [(v.line, v.verdict) for v in verdicts],
            [(2, "unattested"), (4, "listed-attested"), (9, "listed-missing")],
        )


class Places(unittest.TestCase):
    def test_a_place_is_named_as_a_compiler_names_it(self) -> None:
        self.assertEqual(str(Place("HACKING.md", 32)), "HACKING.md:32")
        self.assertEqual(str(Fault(Place("README.md", 67), "differs")), "README.md:67: differs")


class Model(unittest.TestCase):
    PAGE = parse(
        "P.md",
        "# P\n\n## Changes to try\n\n### One\n\n```cpp\na\n```\n\n```cpp\nb\n```\n\n"
        "#### What it shows\n\n```text\nout\n```\n\n### Two\n\n- item `x`\n\n"
        "  ```sh\n  ls\n  ```\n\nText 12 and `--opt` -D.\n",
    )

    def test_changes_take_the_headings_below_with_no_code(self) -> None:
        changes = matchers.changes(self.PAGE.section("Changes to try"))
        self.assertEqual(list(changes), ["One"])
        self.assertEqual([b.lang for b in changes["One"]], ["cpp", "cpp", "text", "sh"])

    def test_blocks_know_their_lines(self) -> None:
        block = self.PAGE.section("Two").item_block("item")
        self.assertEqual(
            (block.start, block.line, block.prefix, block.text), (25, 26, "  ", "ls\n")
        )

    def test_facts_of_the_prose(self) -> None:
        facts = [(f.line, f.kind, f.text) for f in self.PAGE.facts if f.line == 29]
        self.assertEqual(facts, [(29, "number", "12"), (29, "span", "--opt"), (29, "option", "-D")])

    def test_a_missing_heading_fails(self) -> None:
        with self.assertRaisesRegex(Fault, re.escape("no heading 'Three'")):
            self.PAGE.section("Three")


class Examples(unittest.TestCase):
    PAGE = parse(
        "E.md",
        "# E\n\nSee [it](README.md).\n\n## One\n\n[`examples/one.cpp`](examples/one.cpp)\n\n"
        "```cpp\nint main() {}\n```\n\n### Below\n\n```cpp\nx\n```\n\n"
        "## Two\n\nA [folder](examples/one) and [a header](examples/two.hpp).\n\n"
        "## Three\n\n[one](examples/three.cpp), [again](examples/one.cpp)\n",
    )

    def test_a_section_that_links_a_program_shows_it(self) -> None:
        headings = [(n.line, n.title) for n in self.PAGE.nodes if isinstance(n, Heading)]
        found = matchers.example_files(headings, self.PAGE.links)
        self.assertEqual(found, {"One": "examples/one.cpp", "Three": "examples/three.cpp"})

    def test_own_blocks_stop_at_the_heading_below(self) -> None:
        section = self.PAGE.section("One")
        self.assertEqual([b.text for b in section.own_blocks("cpp")], ["int main() {}\n"])
        self.assertEqual(len(section.blocks("cpp")), 2)

    def test_what_differs_from_run_to_run(self) -> None:
        cases = [
            (
                "==5937==ERROR: on address 0x7ffe at pc 0x55e4",
                "==…==ERROR: on address 0x… at pc 0x…",
            ),
            ("a==12== stays, as does 12", "a==12== stays, as does 12"),
            ("[Inferior 1 (process 23818) exited]", "[Inferior 1 (process …) exited]"),
        ]
        for given, aside in cases:
            self.assertEqual(matchers.run_aside(given), aside)

    def test_copies_counted_by_part(self) -> None:
        cases: list[tuple[list[str], list[str]]] = [
            (
                ["by value:", "copy of a", "a", "copy of b", "b", "by ref:", "a"],
                ["by value: 2 copies", "by ref: 0 copies"],
            ),
            (["one:", "copy of x"], ["one: 1 copy"]),
            (["copy of x", "no part"], []),
        ]
        for lines, counts in cases:
            self.assertEqual(matchers.copy_counts(lines), counts)

    def test_first_difference(self) -> None:
        cases: list[tuple[list[str], list[str], int]] = [
            (["a", "b"], ["a", "c"], 1),
            (["a"], ["a", "b"], 1),
            (["a"], ["a"], 1),
            ([], ["x"], 0),
        ]
        for shown, ran, index in cases:
            self.assertEqual(matchers.first_difference(shown, ran), index)


if __name__ == "__main__":
    unittest.main()
