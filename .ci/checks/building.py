"""BUILDING.md's lines, each run as the page gives it: the installs and their removal, the
packaging, the GoogleTest lines (with none to be found, and the download path, less the
network), MSYS2's line with the runtime inside, the g++ line, the Visual Studio paths of the
pages, and the tables of presets.
"""

from __future__ import annotations

import hashlib
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from . import matchers, sample
from .core import (
    Context,
    at,
    cache_value,
    cmake_minimum,
    cxx_standard,
    copy_project,
    presets,
    show,
    workflow_steps,
)
from .fault import Fault, Place
from .pages import BUILDING, HACKING, PAGES, Block, Paragraph
from .registry import NOT_IN_DEVCONTAINER, check

# Debian's stable release, whose GoogleTest the pin of tests/CMakeLists.txt is (HACKING.md): it
# moves with the pin.
STABLE = "trixie"
# A program of the check's own that waits on nothing ends well within this.
TIMEOUT = 120


def tree(folder: Path) -> str:
    """The files below FOLDER, a line each, each from the folder ("./bin/ranged-for")."""
    found = sorted(p for p in folder.rglob("*") if p.is_file() or p.is_symlink())
    return "\n".join(f"./{p.relative_to(folder)}" for p in found)


def left(folder: Path, home: Path) -> str:
    """FOLDER and all below it, a line each, each from ~/ (HOME)."""
    found = [folder, *sorted(folder.rglob("*"))]
    return " ".join(f"~/{p.relative_to(home)}" for p in found)


@check(build=True)
def install(c: Context) -> None:
    """BUILDING.md's installs, each where it says it puts the program: the system's into a root
    of the check's own (DESTDIR), the user's into the check's home's ~/.local; then its PATH
    line, which must find that one, and its removal lines, which must leave no ~/.local."""
    section = c.reads(BUILDING, "Installing")
    c.sees("CMakeLists.txt")
    installed, home = c.work / "installed", c.work / "home"
    c.fresh()
    home.mkdir()
    # The build that BUILDING.md installs from.
    c.run_lines("cmake --workflow --preset release", section, cwd=c.top)
    # A root install's list of files, root's own, goes: a user may remove it from a folder of
    # theirs.
    (c.top / "build/release/install_manifest.txt").unlink(missing_ok=True)
    # The first folder it names from / and from ~/.
    folders = section.spans()
    system_span = next((s for s in folders if s.text.startswith("/")), None)
    user_span = next((s for s in folders if s.text.startswith("~/")), None)
    if system_span is None or user_span is None:
        raise Fault(
            section.place, "'Installing' names no folder for a system install and for a user's"
        )
    system, user = system_span.text, user_span.text

    line, block = c.line(section, "sh", r"^sudo cmake --install ")
    c.see(line)
    c.run_lines(line.removeprefix("sudo "), block, cwd=c.top, env={"DESTDIR": str(installed)})
    program = installed / system.lstrip("/") / "ranged-for"
    if not (program.is_file() and os.access(program, os.X_OK)):
        raise Fault(
            Place(BUILDING, system_span.line),
            f"'{line}' did not put the program into {system}, where this says it goes: "
            f"{tree(installed) or 'no file'}",
        )
    sample.shows_sample(c, c.top, shlex.quote(str(program)), block.place)

    # The user's steps, with the check's home as theirs.
    user_env = {"HOME": str(home)}
    line, block = c.line(section, "sh", r"^cmake --install .* ~/")
    c.run_lines(line, block, cwd=c.top, env=user_env)
    files = "\n".join("~/" + f.removeprefix("./") for f in tree(home).splitlines())
    c.see(f"installed for the user by '{line}':", files)
    path, path_block = c.line(section, "sh", r"^export PATH=")
    remove, remove_block = c.line(section, "sh", r"install_manifest")
    empty, empty_block = c.line(section, "sh", r" -empty -delete$")
    forget, forget_block = c.line(section, "sh", r"^hash -r$")

    def as_user(args: list[str], stderr: int) -> subprocess.CompletedProcess[str]:
        """A shell of the user's, with the install's home."""
        return subprocess.run(
            args,
            cwd=c.top,
            env={**os.environ, **user_env},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=stderr,
            text=True,
            timeout=TIMEOUT,
        )

    # The PATH line in the user's ~/.bashrc, which an interactive shell reads.
    bashrc = home / ".bashrc"
    bashrc.write_text(path + "\n")
    asked = as_user(["bash", "-i", "-c", "command -v ranged-for"], subprocess.DEVNULL)
    found = asked.stdout.strip() if asked.returncode == 0 else "no program"
    wanted = f"{home}/{user.removeprefix('~/')}/ranged-for"
    if found != wanted:
        raise Fault(
            path_block.place,
            f"with this PATH line in its ~/.bashrc, ranged-for is '{found}', not the one "
            f"installed in {user}",
        )
    c.see(f"{path}, in ~/.bashrc: command -v ranged-for: ~/{Path(found).relative_to(home)}")
    bashrc.unlink()
    sample.shows_sample(c, c.top, shlex.quote(found), path_block.place)

    # In one shell, as a user types them: the PATH line, the program run, its removal lines; the
    # program looked for where it was, then, after the page's line, not at all.
    script = "\n".join(
        [
            path,
            "ranged-for </dev/null >/dev/null",
            remove,
            empty,
            'ranged-for </dev/null 2>&1 || echo "status $?"',
            forget,
            'command -v ranged-for || echo "no ranged-for"',
        ]
    )
    ran = as_user(["bash", "-e", "-c", script], subprocess.STDOUT)
    shown = ran.stdout.rstrip("\n")
    if ran.returncode != 0:
        raise Fault(remove_block.place, f"BUILDING.md's removal lines failed: {shown}")
    c.see(remove, empty, forget, shown)
    if Path(found).exists():
        raise Fault(remove_block.place, f"BUILDING.md's removal line left the program: {found}")
    if not shown.endswith("No such file or directory\nstatus 127\nno ranged-for"):
        raise Fault(
            forget_block.place,
            f"after BUILDING.md's removal lines and '{forget}', the shell did not first look for "
            f"ranged-for where it was, then not at all: {shown}",
        )
    local = home / ".local"
    if local.exists() or local.is_symlink():
        raise Fault(
            empty_block.place,
            f"BUILDING.md's lines to remove the program left ~/.local: {left(local, home)}",
        )
    said = f"BUILDING.md's removal lines removed the program and ~/.local; '{forget}' made the "
    show(said + "shell forget it")


@check(build=True)
def packaging(c: Context) -> None:
    """BUILDING.md's packaging lines: a plain configure, which chooses the Release build type,
    its build, and its staged install, whose program shows the sample."""
    section = c.reads(BUILDING, "Packaging")
    c.reads(BUILDING, "Building ranged-for", own=True)
    c.sees("CMakeLists.txt")
    # What the project needs, as its build says.
    c.attest("the compiler the program needs", cxx_standard(c.top))
    c.attest("the CMake it needs, or later", f"CMake {cmake_minimum(c.top)}")
    for folder in ("build/package", "build/staging"):
        shutil.rmtree(c.top / folder, ignore_errors=True)
    block = c.block(section, "sh", 1)
    c.run_lines(block.text, block, cwd=c.top)
    chosen = cache_value(c.top / "build/package", "CMAKE_BUILD_TYPE")
    if chosen != "Release":
        raise Fault(
            at(c.top, BUILDING, "with no build type given"),
            "a plain configure did not choose the Release build type",
        )
    c.attest("a plain configure, with no build type given, builds", chosen)
    sample.shows_sample(c, c.top, "build/staging/usr/bin/ranged-for", block.place)


@check()
def no_googletest(c: Context) -> None:
    """BUILDING.md's disconnected configure, in a folder of its own, with no GoogleTest to be
    found, must stop with the project's message."""
    section = c.reads(BUILDING, "GoogleTest for the tests")
    line, block = c.line(section, "sh", r"FULLY_DISCONNECTED=ON")
    folder = (c.work / "tests").relative_to(c.top)
    if " tests " not in line:
        raise Fault(block.place_of(line), "the disconnected configure names no preset tests")
    # In a folder of its own, not build/tests, which other checks build in meanwhile.
    command = line.replace(" tests ", f" tests -B {folder} ", 1)
    command += " -DFETCHCONTENT_TRY_FIND_PACKAGE_MODE=NEVER"
    c.work.mkdir(parents=True, exist_ok=True)
    log = c.work / "configure.log"
    ran = c.run(["bash", "-c", command], cwd=c.top, check=False, quiet=True)
    log.write_text(ran.stdout)
    shown = log.relative_to(c.top)
    if ran.returncode == 0:
        raise Fault(
            block.place,
            f"configure went through with no GoogleTest and no download allowed: see {shown}",
        )
    if "GoogleTest, which the tests need, is not installed" not in ran.stdout:
        raise Fault(
            block.place,
            f"configure with no GoogleTest did not stop with the project's message: see {shown}",
        )
    show(f"as expected, '{command}' failed, saying what to do:")
    error = re.search(r"^CMake Error.*?(?:\n\n|\Z)", ran.stdout, re.M | re.S)
    said = error.group() if error else ""
    show(said)
    c.see(said)
    c.sees("tests/CMakeLists.txt")


@check(build=True)
def msys2_static(c: Context) -> None:
    """BUILDING.md's line for a program that carries MSYS2's runtime inside: it configures and
    links here too, in a copy; built for Windows with MinGW-w64 in another, the program imports
    no C++ or GCC runtime DLL, as its import table lists them."""
    section = c.reads(BUILDING, "What each platform needs")
    line = c.span_with(section, r"^cmake --preset .*-static")
    place = at(c.top, BUILDING, line)
    copy = c.work / "copy"
    copy_project(c.top, copy)
    c.run_lines(line, section, cwd=copy)
    sample.shows_sample(c, copy, "./build/release/ranged-for", place)
    windows = c.work / "windows"
    copy_project(c.top, windows)
    toolchain = {"CMAKE_TOOLCHAIN_FILE": str(windows / "cmake/mingw-w64-x86_64.cmake")}
    c.run_lines(line, section, cwd=windows, env=toolchain)
    program = "build/release/ranged-for.exe"
    headers = c.run(["x86_64-w64-mingw32-objdump", "-p", str(windows / program)], quiet=True)
    imports = matchers.dll_imports(headers.stdout)
    if not imports:
        raise Fault(place, f"objdump lists no DLL that the {program} this line builds imports")
    show(f"{program} imports {', '.join(imports)}")
    c.see(f"{program} imports {', '.join(imports)}")
    runtime = matchers.runtime_dlls(imports)
    if runtime:
        raise Fault(
            place,
            f"built for Windows, the {program} this line makes imports {', '.join(runtime)}: "
            "it does not carry its runtime inside, to run anywhere",
        )


def exe_paths(c: Context) -> list[tuple[str, int, str, bool]]:
    """Each Visual Studio path the pages name, build\\...\\NAME.exe, once for each line it
    stands on: (page, line, path, whether a code span of the prose is all of it)."""
    found: dict[tuple[str, int, str], bool] = {}
    for name in PAGES:
        for node in c.page(name).nodes:
            if isinstance(node, Block):
                for i, text in enumerate(node.lines):
                    for path in re.findall(r"build\\[^ ]+\.exe", text):
                        found.setdefault((name, node.line + i, path), False)
            elif isinstance(node, Paragraph):
                for span in node.spans:
                    if re.fullmatch(r"build\\.*\.exe", span.text):
                        found[(name, span.line, span.text)] = True
    return [(*key, span) for key, span in sorted(found.items())]


def artifacts(folder: Path) -> list[str]:
    """The programs and libraries that the build in FOLDER puts in place, each a path below it,
    as its file API's code model says."""
    reply = folder / ".cmake/api/v1/reply"
    indexes = sorted(reply.glob("index-*.json"))
    if not indexes:
        return []
    index = json.loads(indexes[-1].read_text())
    model = next(o for o in index["objects"] if o["kind"] == "codemodel")
    codemodel = json.loads((reply / model["jsonFile"]).read_text())
    paths = []
    for configuration in codemodel["configurations"]:
        for target in configuration["targets"]:
            described = json.loads((reply / target["jsonFile"]).read_text())
            for artifact in described.get("artifacts", []):
                path = Path(artifact["path"])
                if path.is_absolute():
                    if not path.is_relative_to(folder):
                        continue
                    path = path.relative_to(folder)
                paths.append(path.as_posix())
    return paths


def build_configuration(data: dict[str, object], name: str) -> str | None:
    """The configuration that the build preset NAME builds, its own or one it inherits; none
    where it has no such preset or names none."""
    found: list[dict[str, object]] = data.get("buildPresets", [])  # type: ignore[assignment]
    preset = next((p for p in found if p.get("name") == name), None)
    if preset is None:
        return None
    if isinstance(preset.get("configuration"), str):
        return str(preset["configuration"])
    inherits = preset.get("inherits", [])
    parents = [inherits] if isinstance(inherits, str) else inherits
    if not isinstance(parents, list):
        return None
    for parent in parents:
        configuration = build_configuration(data, str(parent))
        if configuration is not None:
            return configuration
    return None


@check()
def visual_studio_paths(c: Context) -> None:
    """Every Visual Studio path the pages name (build\\PRESET\\...\\CONFIG\\NAME.exe) is where CMake
    puts that program in a multi-configuration build: Ninja Multi-Config lays one out as Visual
    Studio does, in the configuration that the build preset of its name builds. Each preset is
    configured in a folder of its own, and its file API says where each target's program goes,
    with nothing built."""
    c.reads(BUILDING, "Stepping through in an IDE")
    named = exe_paths(c)
    if not named:
        raise Fault(Place(BUILDING), "the pages name no Visual Studio path")
    data = presets(c.top)
    built: dict[str, list[str]] = {}
    for name, line, shown, span in named:
        place = Place(name, line)
        path = shown.replace("\\", "/").removesuffix(".exe")
        preset = path.removeprefix("build/").split("/")[0]
        if preset not in built:
            folder = c.work / preset
            query = folder / ".cmake/api/v1/query"
            query.mkdir(parents=True, exist_ok=True)
            (query / "codemodel-v2").touch()
            log = c.work / f"{preset}.log"
            ran = c.run(
                ["cmake", "--preset", preset, "-G", "Ninja Multi-Config", "-B", str(folder)],
                cwd=c.top,
                check=False,
                quiet=True,
            )
            log.write_text(ran.stdout)
            if ran.returncode != 0:
                raise Fault(
                    place,
                    f"the {preset} preset did not configure with Ninja Multi-Config: see "
                    f"{log.relative_to(c.top)}",
                )
            built[preset] = [f"build/{preset}/{a}" for a in artifacts(folder)]
        if path not in built[preset]:
            raise Fault(
                place,
                f"it names {shown}, but CMake puts no program there in a multi-configuration build",
            )
        configuration = build_configuration(data, preset)
        if configuration is not None and Path(path).parent.name != configuration:
            raise Fault(
                place,
                f"it names {shown}, but the {preset} build preset builds the {configuration} "
                "configuration",
            )
        if span:
            c.fact(name, line, shown)
        said = f"{shown}: a program that a multi-configuration build puts there"
        show(said)
        c.see(said)


@check()
def presets_tables(c: Context) -> None:
    """The tables of presets, in BUILDING.md and HACKING.md: each name in a first column is a
    preset that CMake lists; what the pages say of one stands in what CMake lists of it."""
    tables = [c.reads(BUILDING, "The presets")]
    c.reads(BUILDING, "Stepping through in an IDE")
    tables.append(c.reads(HACKING, "The presets"))
    c.sees("cmake/clang-tidy.cmake")
    data = presets(c.top)
    c.see("$ cmake --list-presets=all", f"presets file version {data['version']}")
    listed = c.run(["cmake", "--list-presets=all"], cwd=c.top, check=False, quiet=True)
    if listed.returncode != 0:
        raise Fault(
            Place("CMakePresets.json"), f"CMake could not list the presets: {listed.stdout}"
        )
    names = sorted(set(re.findall(r'^ *"([^"]+)"', listed.stdout, re.M)))
    # The names, the folders of the configure presets and the workflows' steps, as facts.
    c.see("\n".join(names))
    configure: list[dict[str, object]] = data["configurePresets"]
    c.see(*[f"build/{p['name']}" for p in configure if not p.get("hidden")])
    for p in configure:
        variables: dict[str, object] = p.get("cacheVariables") or {}  # type: ignore[assignment]
        for key, value in variables.items():
            text = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
            c.see(f"{p['name']}: {key}={text}")
    # The examples whose warnings are no errors, each a file (a file may make two targets).
    lists = (c.top / "examples/CMakeLists.txt").read_text()
    files = dict(re.findall(r"^example\((\w+) (\S+)\)$", lists, re.M))
    lessons = {
        files.get(target, target)
        for targets in re.findall(
            r"^set_target_properties\(([\w ]+?) PROPERTIES COMPILE_WARNING_AS_ERROR OFF\)$",
            lists,
            re.M,
        )
        for target in targets.split()
    }
    c.attest(
        f"the examples whose warning is their lesson: {' '.join(sorted(lessons))}", len(lessons)
    )
    # What each builds, as CMake resolves the presets it inherits.
    for name, built in matchers.preset_builds(configure).items():
        c.attest(f"the {name} preset builds {built[0]}", built[1])
    c.see(*workflow_steps(c.top))
    for table in tables:
        for span in table.table_names():
            if span.text not in names:
                raise Fault(
                    Place(table.page, span.line),
                    f"its table of presets names the preset {span.text}, which CMake does not list",
                )
    show(f"each preset that the tables name is one CMake lists: {' '.join(names)}")


@check(labels=("readme",), walks=NOT_IN_DEVCONTAINER)
def compiler_alone(c: Context) -> None:
    """BUILDING.md's g++ line, in a copy of the project: the program it builds shows the sample,
    at the end of what the line shows."""
    section = c.reads(BUILDING, "A compiler alone")
    line, block = c.line(section, "sh", r"^g\+\+ ")
    copy = c.work / "copy"
    copy_project(c.top, copy)
    sample.shows_sample(c, copy, line, block.place, at_end=True)


# GoogleTest's release, for the path of a user with no GoogleTest installed, less the network.


def pin(c: Context) -> tuple[str, str]:
    """The URL and SHA-256 of the GoogleTest release that tests/CMakeLists.txt pins."""
    text = (c.top / "tests/CMakeLists.txt").read_text()
    url = re.search(r"^ *URL (https:[^ ]+)$", text, re.M)
    sha = re.search(r"^ *URL_HASH SHA256=([0-9a-f]{64})$", text, re.M)
    if not url or not sha:
        raise Fault(Place("tests/CMakeLists.txt"), "it pins no GoogleTest URL and SHA-256")
    return url.group(1), sha.group(1)


def fetch(c: Context) -> Path:
    """The archive of the pinned release, from the source package of Debian's stable release
    (HACKING.md), from this machine's Debian archive: build/debian keeps apt lists of its own,
    and the archive while it matches the signed index."""
    url, _ = pin(c)
    release = re.fullmatch(r"googletest-([0-9.]+)\.tar\.gz", url.rsplit("/", 1)[-1])
    pinned = at(c.top, "tests/CMakeLists.txt", url)
    if not release:
        raise Fault(pinned, f"it pins no GoogleTest release archive: {url}")
    debian = c.top / "build/debian"
    archive = debian / f"googletest_{release.group(1)}.orig.tar.gz"
    apt = debian / "apt"
    # Lists of its own, and none of the machine's preferences for a release (its backports', say).
    settings = [
        "Dir::Etc::SourceList=/dev/null",
        f"Dir::Etc::SourceParts={apt}/parts",
        f"Dir::State::Lists={apt}/lists",
        f"Dir::Cache={apt}/cache",
        "APT::Default-Release=",
    ]
    # As root, apt hands its downloads to a user of its own, who may not write here.
    if os.geteuid() == 0:
        settings.append("APT::Sandbox::User=root")
    options = ["-q", *[word for setting in settings for word in ("-o", setting)]]
    for folder in ("lists/partial", "cache/archives/partial", "parts"):
        (apt / folder).mkdir(parents=True, exist_ok=True)
    # The machine's Debian archive, as apt is set up to reach it (its binary caches left alone).
    codename = platform.freedesktop_os_release().get("VERSION_CODENAME", "")
    uris = subprocess.run(
        ["apt-get", "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=", "indextargets"]
        + ["--no-release-info", "--format", "$(REPO_URI)"]
        + [f"Release: {codename}", "Component: main"]
        + ["Identifier: Packages"],
        capture_output=True,
        text=True,
        timeout=TIMEOUT,
    ).stdout.split()
    if not uris:
        raise Fault(
            Place("/etc/os-release"),
            "apt has no entry for this release's Debian suite with its main component",
        )
    (apt / "parts/debian.list").write_text(f"deb-src {uris[0]} {STABLE} main\n")
    # apt checks each file against the signed index, and keeps one that matches it.
    for step, args in (
        ("update", ["update"]),
        ("fetch", ["source", "--download-only", "googletest"]),
    ):
        log = apt / f"{step}.log"
        with open(log, "w") as file:
            ran = subprocess.run(
                ["apt-get", *options, *args],
                cwd=debian,
                stdin=subprocess.DEVNULL,
                stdout=file,
                stderr=subprocess.STDOUT,
                timeout=600,
            )
        if ran.returncode != 0:
            said = f"apt-get {step} failed"
            if step == "fetch":
                said = f"apt-get could not fetch Debian {STABLE}'s googletest"
            raise Fault(Place(str(log.relative_to(c.top))), f"{said}, as this log says")
    if not archive.is_file():
        has = " ".join(sorted(p.name for p in debian.glob("googletest_*.orig.tar.*"))) or "none"
        raise Fault(
            pinned,
            f"it pins GoogleTest {release.group(1)}, but Debian {STABLE} has {has}: pin that "
            "release, and its release file's SHA-256 (HACKING.md)",
        )
    version = re.search(r"googletest_([0-9.]+)\.orig", archive.name)
    for index in apt.rglob("*Release"):
        fields = dict(
            re.findall(r"^(Codename|Version): (\S+)$", index.read_text(errors="replace"), re.M)
        )
        if fields.get("Codename") == STABLE and version:
            debian = fields.get("Version", "").split(".")[0]
            c.attest(
                f"the GoogleTest of Debian {debian} ({STABLE}), the current stable release, now",
                version[1],
            )
            c.attest("Debian's current stable release, now", f"Debian {debian} ({STABLE})")
    said = f"{archive.relative_to(c.top)}: GoogleTest as Debian {STABLE} packs it, as its "
    show(said + "signed index lists it")
    return archive


def download_walk(c: Context, archive: Path, copy: Path) -> None:
    """BUILDING.md's lines that download GoogleTest even where one is installed, then build and
    run the tests, in COPY, a copy of the project that pins ARCHIVE's own SHA-256 (Debian's
    archive is not the release file). The download step finds ARCHIVE where it puts a download,
    checks its hash against the pin and unpacks it, as it would a download; the network is closed
    to it (a proxy that refuses). Then, in COPY, BUILDING.md's configure from a source folder,
    /usr/src/googletest, built and run."""
    url, pinned = pin(c)
    archive = archive.resolve()
    sha = hashlib.sha256(archive.read_bytes()).hexdigest()
    copy_project(c.top, copy)
    listed = copy / "tests/CMakeLists.txt"
    text, count = re.subn(
        rf"URL_HASH SHA256={pinned}$", f"URL_HASH SHA256={sha}", listed.read_text(), flags=re.M
    )
    if count == 0:
        raise Fault(
            at(c.top, "tests/CMakeLists.txt", "URL_HASH"), f"its copy pins no SHA-256 {sha}"
        )
    listed.write_text(text)
    download = copy / "build/tests/_deps/googletest-subbuild/googletest-populate-prefix/src"
    download.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(archive, download / url.rsplit("/", 1)[-1])
    section = c.section(BUILDING, "GoogleTest for the tests")
    build = c.block_with(section, "sh", r"^cmake --build ")
    line, block = c.line(section, "sh", r"MODE=NEVER$")
    closed = {"http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9"}
    c.run_lines(line, block, cwd=copy, env=closed)
    if not (copy / "build/tests/_deps/googletest-src/CMakeLists.txt").is_file():
        raise Fault(block.place, "GoogleTest was not unpacked from its archive")
    c.run_lines(build.text, build, cwd=copy)
    # From a source folder, which the build of the libcxx and windows-suite-wine presets builds
    # GoogleTest from too: the configure takes it, and so does every later one, the tests
    # workflow's first step among them.
    line, block = c.line(section, "sh", r"SOURCE_DIR_GOOGLETEST=")
    c.run_lines(line, block, cwd=copy)
    if not from_source(copy):
        raise Fault(
            block.place,
            "BUILDING.md's source folder line did not take GoogleTest from /usr/src/googletest",
        )
    c.run_lines("cmake --preset tests", section, cwd=copy)
    if not from_source(copy):
        raise Fault(
            at(c.top, BUILDING, "later configure and workflow"),
            "after BUILDING.md's source folder line, a later configure did not keep it",
        )
    steps = workflow_steps(c.top, "tests")
    show("\n".join(steps))
    c.see(*steps)


def from_source(copy: Path) -> bool:
    """Whether the tests' build in COPY takes GoogleTest from /usr/src/googletest."""
    return (cache_value(copy / "build/tests", "gtest_SOURCE_DIR") or "").startswith(
        "/usr/src/googletest/"
    )


@check(labels=("readme",), build=True, cost=25, walks=NOT_IN_DEVCONTAINER)
def googletest_download(c: Context) -> None:
    """The path of a user with no GoogleTest installed, less the network: the archive of the
    pinned release from Debian's stable source package, then BUILDING.md's lines that download
    GoogleTest, build and run the tests, and take it from a source folder, in a copy."""
    c.reads(BUILDING, "GoogleTest for the tests")
    c.reads(HACKING, "GoogleTest's pinned release")
    c.sees("tests/CMakeLists.txt", "CMakePresets.json", ".ci/checks/building.py")
    hashed = re.search(r"URL_HASH (SHA)([0-9]+)=", (c.top / "tests/CMakeLists.txt").read_text())
    if hashed:
        c.attest("the hash the download checks the archive against", f"{hashed[1]}-{hashed[2]}")
    # The installed package's file that CMake finds it by, and the package with its source.
    listed = c.run(["dpkg", "-L", "libgtest-dev"], quiet=True).stdout.splitlines()
    c.see(*[p for p in listed if p.endswith("/GTestConfig.cmake")])
    c.see(c.run(["dpkg", "-S", "/usr/src/googletest"], quiet=True).stdout)
    download_walk(c, fetch(c), c.work / "copy")
