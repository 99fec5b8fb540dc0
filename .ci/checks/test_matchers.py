"""The checks' own logic, tested on its own: each matcher holds where it must, and fails where it
must, the faults it once let through among them. Run by the check matchers:

    python3 -m unittest discover -s .ci -p 'test_*.py'
"""

from __future__ import annotations

import re
import unittest
import xml.etree.ElementTree as ET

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

    def test_a_fact_is_attested_beside_its_subject(self) -> None:
        seen = [
            "Debian clang-format version 14.0.6",
            matchers.attested("the format is checked with Debian's clang-format, its release", 14),
            matchers.attested("the tables of cases in tests/ranged_for_test.cpp", 3),
            matchers.attested("the loop 'by value:' makes copies", 2),
            "Working with 15 lines",
            "(gdb) c",
            matchers.attested("the numbers it shows, in their order", "10 numbers, smallest first"),
        ]
        # (clause, fact, kind, attested)
        cases = [
            ("CI checks the format with Debian 12's clang-format 14", "14", "number", True),
            ("CI checks the format with Debian 12's clang-format 15", "15", "number", False),
            ("the cases, in the three tables above", "three", "count", True),
            ("the cases, in the four tables above", "four", "count", False),
            ("the cases, in the 3 tables above", "3", "number", True),
            ("it shows ten numbers, smallest first", "smallest first", "word", True),
            ("it shows ten numbers, largest first", "largest first", "word", False),
            ("it shows ten numbers, in ascending order", "ascending", "word", True),
            ("At c, the program shows the rest", "c", "span", True),
            ("At x, the program shows the rest", "x", "span", False),
            ("the gdb command tbreak 21", "tbreak 21", "span", False),
            ("the second loop makes 2 copies", "2", "number", True),
            ("the loop variable is a copy", "copy", "word", False),
        ]
        for context, fact, kind, attested in cases:
            with self.subTest(context=context):
                at = context.index(fact)
                words = matchers.subjects(context, at, fact)
                beside = matchers.next_to(context, at, fact)
                self.assertEqual(matchers.attested_in(kind, fact, words, seen, beside), attested)

    def test_subjects_are_the_nearest_words_that_say_something(self) -> None:
        cases = [
            ("Its Linux job runs in a Debian 12 container", "12", ["container", "debian", "runs"]),
            ("CMake 3.25 or later and a debugger", "3.25", ["cmake", "debugger"]),
            ("Debian 12's lldb 14 prints errors", "14", ["lldb", "prints", "errors"]),
        ]
        for context, fact, words in cases:
            with self.subTest(context=context):
                self.assertEqual(matchers.subjects(context, context.index(fact), fact), words)

    def test_a_release_is_the_job_s_that_its_clause_names(self) -> None:
        jobs = [
            "linux\tLinux (Debian 12)",
            "debian\tDebian 13 (stock)",
            "devcontainer\tDev container",
        ]
        cases = [
            ("Its Linux job runs in a Debian 13 container", "13", ["linux\tLinux (Debian 12)"]),
            ("Its Debian 13 job runs the README", "13", ["debian\tDebian 13 (stock)"]),
            ("The workflow's Linux jobs (Linux, Debian 13)", "13", []),
            ("and its dev container job, on Debian 12", "12", ["devcontainer\tDev container"]),
            ("Debian 12 and 13", "13", []),
        ]
        for context, fact, named in cases:
            with self.subTest(context=context):
                self.assertEqual(matchers.jobs_named(context, context.index(fact), jobs), named)

    def test_where_a_check_ran_attests_nothing(self) -> None:
        places = [
            ("/home/ann/my 15 clones/ranged-for", "TOP"),
            ("/home/ann", "HOME"),
            ("ann", "USER"),
        ]
        text = "-- Build files written to: /home/ann/my 15 clones/ranged-for/build\nann's 7 files"
        self.assertEqual(
            matchers.without_places(text, places),
            "-- Build files written to: TOP/build\nUSER's 7 files",
        )

    def test_judge(self) -> None:
        def fact(line: int, text: str, context: str, kind: str = "number") -> matchers.ProseFact:
            return matchers.ProseFact("R.md", line, "S", text, kind, context, context.index(text))

        facts = [
            fact(1, "654", "it stops after 654"),
            fact(2, "655", "it stops after 655"),
            fact(3, "src/main.cpp", "the file src/main.cpp", "span"),
            fact(4, "17.5", "Visual Studio 2022 from 17.5 on"),
            fact(5, "99", "ninety-nine, 99"),
            fact(6, "17.5", "the other page's Visual Studio 2022, 17.6 or 17.5"),
            fact(7, "12", "lldb 12 for you"),
        ]
        listed = [
            matchers.Exemption(1, "17.5", "2022", "another system", "Visual Studio's"),
            matchers.Exemption(2, "gone", "x", "a network", "nothing"),
            matchers.Exemption(3, "12", "lldb", "another system", "attested"),
        ]
        verdicts = matchers.judge(
            facts,
            lambda page, section: (["it stops after 654", "lldb: 12"], []),
            claimed={("R.md", 5, "99", -1)},
            listed=listed,
            exists=lambda path: path == "src/main.cpp",
        )
        self.assertEqual(
            [(v.line, v.entry, v.verdict) for v in verdicts],
            [(2, 0, "unattested"), (7, 3, "listed-attested"), (0, 2, "listed-missing")],
        )


class Drawing(unittest.TestCase):
    NUMBERS = ["12", "14", "23", "45", "55", "67", "90", "92", "213", "654"]
    SVG = "{http://www.w3.org/2000/svg}"

    def test_the_picture_shows_the_numbers_and_the_iterators(self) -> None:
        for numbers in (self.NUMBERS, ["7"], ["-3", "1234567890"]):
            with self.subTest(numbers=numbers):
                drawn = matchers.iterators_svg(numbers)
                self.assertIsNone(matchers.drawing_fault(drawn, numbers))
                self.assertEqual(drawn, matchers.iterators_svg(list(numbers)))
                root = ET.fromstring(drawn)
                size = (root.get("width"), root.get("height"))
                self.assertEqual(root.get("viewBox"), f"0 0 {size[0]} {size[1]}")
                texts = [t.text for t in root.iter(self.SVG + "text")]
                for label in ("begin()", "end()", "*begin", "++begin"):
                    self.assertIn(label, texts)
                # A box for each number and an empty one past the last, the only one dashed.
                boxes = [r for r in root.iter(self.SVG + "rect") if r.get("stroke")]
                self.assertEqual(len(boxes), len(numbers) + 1)
                self.assertEqual([r.get("stroke-dasharray") for r in boxes][-1:], ["6 4"])
                self.assertEqual(sum(bool(r.get("stroke-dasharray")) for r in boxes), 1)

    def test_a_wrong_picture_is_named(self) -> None:
        drawn = matchers.iterators_svg(self.NUMBERS)
        cases = [
            ("a number changed", drawn.replace(">654<", ">655<"), "shows 12 .* 655, not the"),
            ("a number left out", drawn.replace(">654<", "><"), "shows 12 .* 213, not the"),
            ("a number more", drawn.replace("*begin", "7"), "shows 12 .* 654 7, not the"),
            ("unclosed", drawn.replace("</svg>", ""), "is no well-formed XML"),
            ("not XML", "12 14", "is no well-formed XML"),
            ("no SVG", "<svg><text>12</text></svg>", "is no SVG"),
        ]
        for name, svg, fault in cases:
            with self.subTest(name):
                self.assertRegex(matchers.drawing_fault(svg, self.NUMBERS) or "", fault)


class Windows(unittest.TestCase):
    HEADERS = (
        "The Import Tables (interpreted .idata section contents)\n"
        " vma:            Hint    Time      Forward  DLL       First\n"
        "\tDLL Name: KERNEL32.dll\n"
        "\tvma:  Hint/Ord Member-Name Bound-To\n"
        "\te88e0\t   20  AddVectoredExceptionHandler\n"
        "\n"
        "\tDLL Name: msvcrt.dll\n"
        "\tDLL Name: {}\n"
    )

    def test_the_runtime_dlls_among_the_imports(self) -> None:
        cases = [
            ("the runtime inside", "api-ms-win-crt-runtime-l1-1-0.dll", []),
            ("C++'s runtime", "libstdc++-6.dll", ["libstdc++-6.dll"]),
            ("GCC's", "libgcc_s_seh-1.dll", ["libgcc_s_seh-1.dll"]),
            ("threads'", "LIBWINPTHREAD-1.DLL", ["LIBWINPTHREAD-1.DLL"]),
            ("libc++'s", "libc++.dll", ["libc++.dll"]),
            ("a library not of a runtime", "libcrypto-3-x64.dll", []),
        ]
        for name, dll, runtime in cases:
            with self.subTest(name):
                imports = matchers.dll_imports(self.HEADERS.format(dll))
                self.assertEqual(imports, ["KERNEL32.dll", "msvcrt.dll", dll])
                self.assertEqual(matchers.runtime_dlls(imports), runtime)

    def test_no_import_table_lists_no_dll(self) -> None:
        self.assertEqual(matchers.dll_imports("ranged-for: file format elf64-x86-64\n"), [])

    def test_wines_own_lines_apart_from_the_programs(self) -> None:
        cases = [
            ("the client's error", "wine client error:c4: write: Bad file descriptor", True),
            ("mid-line, in the program's", "654wine client error:c4: read: Bad address", True),
            ("the loader's", "wine: could not load kernel32.dll, status c0000135", True),
            ("the server's", "wineserver: could not save registry branch", True),
            ("a channel, with its thread", "0024:err:module:import_dll Library x not found", True),
            ("a channel, with process and thread", "0020:0024:fixme:ntdll:NtQuery stub", True),
            ("a channel alone", "fixme:ole:CoInitializeEx stub", True),
            ("a number of the program", "654", False),
            ("the program's text", "The grand total of your numbers is 666", False),
            ("another program named wine-", "winecfg: done", False),
            ("a word err: in prose", "The err: channel", False),
        ]
        for name, line, wine in cases:
            with self.subTest(name):
                self.assertEqual(matchers.wine_lines(f"12\n{line}\n14\n"), [line] if wine else [])


class Removals(unittest.TestCase):
    def test_what_a_line_removes(self) -> None:
        cases = [
            (
                "git clean -fdx",
                "every file of the checkout that git does not track, ignored ones too",
            ),
            ("git clean -f -d build", "every file of build that git does not track"),
            ("git clean -n", None),
            ("rm -rf build", "build and all in them"),
            ("sudo rm -R /opt/ranged-for && ls", "/opt/ranged-for and all in them"),
            ("rm --recursive a b", "a and b and all in them"),
            ("rm -f build/x", None),
            ("tr '\\n' '\\0' < m.txt | xargs -0 rm -f", None),
            ("git reset --hard", "every edit not committed"),
            ("git reset HEAD~", None),
            ("git checkout .", "the edits of the checkout not committed"),
            ("git checkout -- src/main.cpp", "the edits of src/main.cpp not committed"),
            ("git checkout main", None),
            ("git restore src/main.cpp", "the edits of src/main.cpp not committed"),
            ("git restore --staged src/main.cpp", None),
            ("cmake --workflow --preset release", None),
        ]
        for line, what in cases:
            with self.subTest(line):
                self.assertEqual(matchers.destructive(line), what)

    def test_what_the_page_says_beside_it(self) -> None:
        back = "After each change, these put the file back and build it again:"
        cases = [
            ("the page's own undo", back, "git restore src/main.cpp", True),
            ("a clean it does not name", back, "git clean -fdx", False),
            (
                "a clean it names",
                "This removes the files git does not track:",
                "git clean -fdx",
                True,
            ),
            ("a folder named", "This deletes `build`, the builds:", "rm -rf build", True),
            ("a folder by its last part", "This removes ranged-for:", "rm -rf ~/ranged-for", True),
            ("removal without the folder", "This removes what was built:", "rm -rf build", False),
            ("the folder without removal", "This is `build`:", "rm -rf build", False),
            ("put back is not a removal", "This puts build back:", "rm -rf build", False),
            ("the edits thrown away", "This throws away your edits:", "git reset --hard", True),
            ("a line that removes nothing", "", "cmake --build --preset release", True),
        ]
        for name, text, line, told in cases:
            with self.subTest(name):
                self.assertEqual(matchers.removal_told(text, line), told)


class WorkflowComments(unittest.TestCase):
    FIELDS = matchers.field_names(
        ["ubuntu-latest", "debian:12", "debian:13", "macos-15", "macos-26", "Visual Studio 2022"]
    )
    JOBS = {"linux", "pages", "macos"}

    def test_what_a_comment_names_against_the_fields(self) -> None:
        cases: list[tuple[str, str, bool, list[str]]] = [
            ("as the fields run", "on macOS 15 and 26, with Visual Studio 2022", False, []),
            ("a release they do not", "on macOS 14 and 26", False, ["macOS 14"]),
            ("a list with commas", "Debian 12, 13 and 14 alike", False, ["Debian 14"]),
            ("a release, then prose", "in Debian 12, the oldest", False, []),
            ("an image", "runs on macos-15 and windows-2025", False, ["windows-2025"]),
            ("a job", "which the pages job reads, then the docs job", False, ["the docs job"]),
            ("the workflow's, whole", "macOS 15 and 26; Debian 12 and 13", True, []),
            ("the workflow's, one left out", "on macOS 15 alone", True, ["macOS 15, 26, more"]),
            ("a job's, one of several", "on macOS 15 alone", False, []),
            ("a system nothing runs", "as on Ubuntu 24.04", False, ["nothing of Ubuntu"]),
        ]
        for name, comment, whole, faults in cases:
            with self.subTest(name):
                found = matchers.unfounded(comment, self.FIELDS, self.JOBS, whole)
                self.assertEqual(len(found), len(faults), found)
                for (_, message), want in zip(found, faults):
                    self.assertIn(want, message)

    def test_a_fault_is_at_what_it_names(self) -> None:
        comment = "Linux runs Debian 12;\nmacOS runs macOS 14"
        [(offset, _)] = matchers.unfounded(comment, self.FIELDS, self.JOBS)
        self.assertTrue(comment[offset:].startswith("macOS 14"))


class Options(unittest.TestCase):
    HELP = (
        "Usage\n\n  ctest [options]\n\nOptions\n"
        "  --preset <preset>, --preset=<preset>\n"
        "                               = Read arguments from a test preset.\n"
        "  -V,--verbose                 = Enable verbose output from tests.\n"
        "  -j <jobs>, --parallel <jobs> = Run the tests in parallel using the given\n"
        "                                 number of jobs.\n"
        "  -R <regex>, --tests-regex <regex>\n"
        "  --rerun-failed               = Run only the tests that failed previously\n"
        "  -N,--show-only[=<format>]    = Disable actual execution of tests.\n"
    )

    def test_the_options_a_help_lists(self) -> None:
        self.assertEqual(
            matchers.help_options(self.HELP),
            {"--preset", "-V", "--verbose", "-j", "--parallel", "-R", "--tests-regex"}
            | {"--rerun-failed", "-N", "--show-only"},
        )

    def test_an_option_neither_knows(self) -> None:
        known = matchers.help_options(self.HELP) | {"--update", "--packages"}
        cases = [
            ("its own", ["--update"], None),
            ("ctest's, with a value", ["-R", "readme-sample"], None),
            ("a value after =", ["--show-only=json-v1"], None),
            ("a value run on", ["-j8"], None),
            ("a misspelt one of its own", ["--updat"], "--updat"),
            ("a misspelt one of ctest's", ["--rerun-faild"], "--rerun-faild"),
            ("after one it knows", ["-N", "--lst"], "--lst"),
        ]
        for name, arguments, unknown in cases:
            with self.subTest(name):
                self.assertEqual(matchers.unknown_option(arguments, known), unknown)


class Places(unittest.TestCase):
    def test_a_place_is_named_as_a_compiler_names_it(self) -> None:
        self.assertEqual(str(Place("HACKING.md", 32)), "HACKING.md:32")
        self.assertEqual(str(Fault(Place("README.md", 67), "differs")), "README.md:67: differs")

    def test_a_fault_is_one_error_then_its_notes(self) -> None:
        fault = Fault(
            Place("README.md", 9), "no gdb", [(Place(".devcontainer/x.json", 10), "here")]
        )
        self.assertEqual(
            fault.report(),
            "README.md:9: error: no gdb\n.devcontainer/x.json:10: note: here",
        )
        self.assertEqual(Fault(None, "no sources").report(), "error: no sources")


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

    def test_each_fact_is_read_in_its_clause(self) -> None:
        page = parse(
            "C.md",
            "# C\n\nIt shows ten numbers, smallest first. Then `echo $?` shows 0: or 1.\n\n"
            'Run *CMake: Debug* here; "three lines" are quoted.\n\n'
            "| Name | Notes |\n|---|---|\n| `tests` | the suite, Debug |\n",
        )
        cases = [
            ("ten", "count", "It shows ten numbers, smallest first"),
            ("smallest first", "word", "It shows ten numbers, smallest first"),
            ("echo $?", "span", "Then echo $? shows 0"),
            ("0", "number", "Then echo $? shows 0"),
            ("1", "number", "or 1"),
            ("Debug", "word", "Run CMake: Debug here"),
            ("Debug", "word", "tests: the suite, Debug"),
        ]
        facts = [(f.text, f.kind, f.context) for f in page.facts]
        for case in cases:
            with self.subTest(fact=case[0], context=case[2]):
                self.assertIn(case, facts)
        # A quoted text is another's words, whatever they hold.
        self.assertNotIn("three", [f.text for f in page.facts])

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
