"""CI's own files: the workflow and the jobs HACKING.md describes, the scripts of the hosted jobs,
the dev container's configuration, and the pages' links.
"""

from __future__ import annotations

import importlib.util
import json
import re
import shlex
import shutil
import subprocess
from dataclasses import dataclass
from typing import Any

from . import hosted, matchers
from .core import Context, at, ci_run_unknown, fail_all, line_holding, show
from .fault import Fault, Place
from .pages import BUILDING, EXAMPLES, HACKING, PAGES
from .registry import check
from .learner import (
    DEVCONTAINER,
    WALK,
    devcontainer_config,
    devcontainer_fault,
    devcontainer_installs,
)

WORKFLOW = ".github/workflows/ci.yml"
HOSTED = "Hosted CI"
# The npm programs the checks run, pinned.
VALIDATOR = "@action-validator/cli@0.6.0"
DEVCONTAINERS = "@devcontainers/cli@0.80.0"
REMARK = ("remark-cli@12.0.1", "remark-gfm@4.0.1", "remark-validate-links@13.1.0")


def npm_tool(c: Context, *args: str, quiet: bool = False) -> subprocess.CompletedProcess[str]:
    """A program from the npm registry, pinned, its cache in build/; its status is the caller's
    to judge."""
    return c.run(["npx", "--yes", *args], cwd=c.top, env=npm_env(c), check=False, quiet=quiet)


def npm_env(c: Context) -> dict[str, str]:
    """npm's settings for the checks: its cache in build/, and no word of a newer npm."""
    return {"npm_config_cache": str(c.top / "build/npm"), "npm_config_update_notifier": "false"}


# The workflow's jobs, as its runner reads them.


@dataclass(frozen=True)
class Run:
    """A line that a job runs (a run: step's or the dev container's runCmd), for each row of its
    matrix: LINE with the row's values in place, RAW as the workflow has it, and the workflow's
    lines FIRST to LAST that give it."""

    job: str
    line: str
    raw: str
    first: int
    last: int


@dataclass(frozen=True)
class Workflow:
    """The workflow, read once: as YAML reads it, each line each job runs, the line each job is
    named on, and its text."""

    data: dict[str, Any]
    runs: list[Run]
    jobs: dict[str, int]
    lines: list[str]

    def place(self, run: Run, *texts: str) -> Place:
        """The first of the lines that give RUN that holds the first of TEXTS that one does; else
        its first line."""
        for text in texts:
            n = (
                line_holding(self.lines, text.strip(), run.first, run.last)
                if text.strip()
                else None
            )
            if n:
                return Place(WORKFLOW, n)
        return Place(WORKFLOW, run.first)

    def job_place(self, job: str) -> Place:
        """The line of the workflow that names the job JOB."""
        return Place(WORKFLOW, self.jobs[job]) if job in self.jobs else Place(WORKFLOW)


def _mapping_items(node: Any) -> list[tuple[Any, Any]]:
    """A YAML mapping node's keys and values, as nodes; none of another node."""
    import yaml

    return list(node.value) if isinstance(node, yaml.MappingNode) else []


def _mapping(node: Any) -> dict[str, Any]:
    """A YAML mapping node's values by their keys' text."""
    return {str(key.value): value for key, value in _mapping_items(node)}


def _lines(node: Any) -> tuple[int, int]:
    """The first and the last line of the workflow that a node stands on."""
    end = node.end_mark
    return node.start_mark.line + 1, end.line + (0 if end.column == 0 else 1)


def _substitute(line: str, row: dict[str, Any]) -> str:
    for key, value in row.items():
        shown = value if isinstance(value, str) else json.dumps(value)
        line = re.sub(r"\$\{\{ *matrix\." + re.escape(key) + r" *\}\}", lambda _: shown, line)
    return line


def read_workflow(c: Context) -> Workflow:
    """The workflow, as YAML reads it, and each line that each job runs."""
    import yaml

    text = (c.top / WORKFLOW).read_text()
    try:
        data = yaml.safe_load(text)
        tree = yaml.compose(text)  # type: ignore[no-untyped-call]
    except yaml.YAMLError as error:
        raise Fault(Place(WORKFLOW), f"YAML cannot read it: {error}") from error
    jobs = data.get("jobs") if isinstance(data, dict) else None
    if not isinstance(jobs, dict):
        raise Fault(Place(WORKFLOW), "it has no jobs")
    job_nodes = _mapping(_mapping(tree).get("jobs"))
    runs: list[Run] = []
    for name, job in jobs.items():
        matrix = (job.get("strategy") or {}).get("matrix") or {}
        rows = list(matrix.get("include") or []) or [{}]
        steps = _mapping(job_nodes.get(name)).get("steps")
        for row in rows:
            for i, step in enumerate(job.get("steps") or []):
                step_node = _mapping(steps.value[i]) if steps is not None else {}
                node = step_node.get("run") or _mapping(step_node.get("with")).get("runCmd")
                body = step.get("run") or (step.get("with") or {}).get("runCmd")
                if not body or node is None:
                    continue
                for raw in str(body).split("\n"):
                    raw = raw.rstrip(" ")
                    if raw:
                        runs.append(Run(name, _substitute(raw, row), raw, *_lines(node)))
    named = {
        str(k.value): k.start_mark.line + 1 for k, _ in _mapping_items(_mapping(tree).get("jobs"))
    }
    return Workflow(data, runs, named, text.splitlines())


def _strings(node: Any) -> list[str]:
    """Every string of a YAML value, its mappings' values and its lists' items."""
    if isinstance(node, dict):
        return [s for value in node.values() for s in _strings(value)]
    if isinstance(node, list):
        return [s for item in node for s in _strings(item)]
    return [node] if isinstance(node, str) else []


def job_fields(job: dict[str, Any]) -> list[str]:
    """What a job runs on, as its fields say: its runs-on (each row's, for the matrix's values),
    its container's image, and its matrix's values."""
    matrix = (job.get("strategy") or {}).get("matrix") or {}
    values = _strings(matrix)
    container = job.get("container")
    image = container.get("image") if isinstance(container, dict) else container
    found = [*values, *_strings(image)]
    for runs_on in _strings(job.get("runs-on")):
        if "${{" in runs_on:
            keys = re.findall(r"\$\{\{ *matrix\.([\w-]+) *\}\}", runs_on)
            for key in keys:
                found += _strings(matrix.get(key))
                found += [str(row[key]) for row in matrix.get("include") or [] if key in row]
        else:
            found.append(runs_on)
    return found


def comments(workflow: Workflow) -> list[tuple[int, list[str]]]:
    """The workflow's comments, each a run of comment lines: its first line's number, and its
    lines' text. A line of a step's script is the script's, whatever it starts with."""
    scripts = {n for run in workflow.runs for n in range(run.first, run.last + 1)}
    found: list[tuple[int, list[str]]] = []
    for n, line in enumerate(workflow.lines, 1):
        text = line.strip()
        if not text.startswith("#") or n in scripts:
            continue
        if found and found[-1][0] + len(found[-1][1]) == n:
            found[-1][1].append(text.lstrip("#").strip())
        else:
            found.append((n, [text.lstrip("#").strip()]))
    return found


def comment_scope(workflow: Workflow, first: int, count: int) -> str | None:
    """The job a comment stands above or in, by its name; None for the workflow's own, above
    everything else."""
    lines = workflow.lines
    if all(not text.strip() or text.strip().startswith("#") for text in lines[: first - 1]):
        return None
    starts = sorted((n, job) for job, n in workflow.jobs.items())
    below = next(((n, job) for n, job in starts if n >= first + count), None)
    if below and all(
        not text.strip() or text.strip().startswith("#") for text in lines[first - 1 : below[0] - 1]
    ):
        return below[1]
    above = [job for n, job in starts if n < first]
    return above[-1] if above else None


def check_comments(workflow: Workflow) -> None:
    """Each comment of the workflow names only what the fields of the job it stands above (or
    in) run, and the workflow's own comment, above everything, what its jobs run, all of it."""
    jobs = workflow.data["jobs"]
    every = [field for job in jobs.values() for field in job_fields(job)]
    for first, texts in comments(workflow):
        scope = comment_scope(workflow, first, len(texts))
        fields = matchers.field_names(job_fields(jobs[scope]) if scope else every)
        comment = " ".join(texts)
        for offset, message in matchers.unfounded(comment, fields, set(jobs), whole=not scope):
            # The line of the comment that the fault's offset falls on.
            starts = [sum(len(t) + 1 for t in texts[:i]) for i in range(len(texts))]
            line = first + max(i for i, start in enumerate(starts) if start <= offset)
            whose = f"the {scope} job's comment" if scope else "the workflow's comment"
            raise Fault(Place(WORKFLOW, line), f"{whose}: {message}")


def runs_command(line: str, wanted: str) -> bool:
    """Whether LINE, a line of a job, runs WANTED: a command of it starts with WANTED's words."""
    for command in re.split(r"\s*(?:&&|\|\||;)\s*", line.strip()):
        if command == wanted or command.startswith(wanted + " "):
            return True
    return False


SCRIPT = re.compile(r"(?:^|[ &;|])(bash|python3) (\.ci/[A-Za-z0-9_.-]+)((?: [^&;|]*)?)(?=$|[&;|])")


def knows_arguments(c: Context, script: str, arguments: list[str], place: Place, job: str) -> None:
    """Whether the .ci/ script SCRIPT knows ARGUMENTS: its own parser() (argparse) says."""
    path = c.top / script
    if not path.is_file():
        raise Fault(place, f"its {job} job runs {script}, which is not there")
    spec = importlib.util.spec_from_file_location(f"ci_{path.stem}", path)
    if spec is None or spec.loader is None:
        raise Fault(place, f"its {job} job runs {script}, which Python cannot load")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    parser = getattr(module, "parser", None)
    if parser is None:
        raise Fault(
            place, f"its {job} job runs {script}, which has no parser() to ask of its arguments"
        )
    try:
        parser().parse_args(arguments)
    except SystemExit as end:
        if end.code not in (0, None):
            said = " ".join(arguments)
            raise Fault(
                place, f"its {job} job hands {script} arguments it does not know: {said}"
            ) from None


@check()
def workflow(c: Context) -> None:
    """The workflow, as its schema has it, and as HACKING.md describes its jobs: the Linux jobs
    run the page's lines, each .ci/ script with arguments it knows; the macOS, Windows and MSYS2
    jobs run the scripts that .ci/hosted.py makes."""
    hosted_section = c.reads(HACKING, HOSTED)
    c.reads(HACKING, "What has run where")
    c.sees(".ci/walk.py", ".ci/hosted.py", ".ci/checks/hosted.py", ".ci/checks/debuggers.py")
    if npm_tool(c, VALIDATOR, WORKFLOW).returncode != 0:
        raise Fault(Place(WORKFLOW), "its schema does not hold, as action-validator says above")
    show(f"{WORKFLOW} is valid")
    c.see((c.top / WORKFLOW).read_text())
    c.sees(WORKFLOW)
    workflow = read_workflow(c)
    data, runs = workflow.data, workflow.runs
    check_comments(workflow)
    # The releases of Debian and of Visual Studio that its jobs run: each where a page names it
    # beside the system's name, and, where its clause names a job, as that job's.
    versions: dict[str, set[str]] = {}
    for key, job in data["jobs"].items():
        container = job.get("container")
        image = container.get("image") if isinstance(container, dict) else container
        runs_on = versions.setdefault(f"{key}\t{job.get('name', key)}", set())
        if any("devcontainers/ci" in str(step.get("uses", "")) for step in job.get("steps", [])):
            image = devcontainer_config(c)[0].get("image")
        if isinstance(image, str):
            runs_on.add(image.removeprefix("debian:"))
        for row in ((job.get("strategy") or {}).get("matrix") or {}).get("include") or []:
            if isinstance(row.get("visual-studio"), str):
                runs_on.add(row["visual-studio"].removeprefix("Visual Studio "))
    for name in PAGES:
        for fact in c.page(name).facts:
            if fact.kind != "number" or not re.search(r"Debian|Visual Studio", fact.context):
                continue
            jobs = matchers.jobs_named(fact.context, fact.at, list(versions))
            if any(fact.text in versions[job] for job in jobs or versions):
                c.fact(name, fact.line, fact.text, fact.at)
            elif jobs and any(fact.text in runs_on for runs_on in versions.values()):
                key, title = jobs[0].split("\t", 1)
                raise Fault(
                    Place(name, fact.line),
                    f"it says {fact.text} of the job {key} ({title}), which runs "
                    f"{' '.join(sorted(versions[jobs[0]])) or 'no release of its own'}",
                )
    for job, runs_on in versions.items():
        c.see(f"the job {job} runs {' '.join(sorted(runs_on)) or 'no release of its own'}")
    c.see("\n".join(f"{run.job}\t{run.line}\t{run.raw}" for run in runs))
    # The lines HACKING.md gives for the Linux jobs, and .ci/hosted.py's scripts for the others.
    everything, _ = c.line(
        c.section(HACKING, "Everything CI runs: bash .ci/run"), "sh", r"^bash \.ci/run$"
    )
    learner, _ = c.line(hosted_section, "sh", r"^python3 \.ci/walk\.py --as-learner")
    devcontainer_line, _ = c.line(hosted_section, "sh", r"^python3 \.ci/walk\.py --devcontainer")
    # The hosted jobs' block, whose lines both run.
    c.block_with(hosted_section, "sh", r"^python3 \.ci/walk\.py --devcontainer")
    pages = c.span_with(hosted_section, r"^python3 \.ci/hosted\.py ")
    examples, _ = c.line(c.section(EXAMPLES, "Build them"), "sh", r"^cmake --workflow --preset ")
    wanted = [
        ("linux", everything),
        ("debian-13", learner),
        ("devcontainer", devcontainer_line),
        ("pages", pages),
        ("macos", "sh pages/macos.sh"),
        ("windows", "call pages\\windows.cmd"),
        ("macos", examples),
        ("windows", examples),
        ("msys2", "sh build/pages/msys2.sh"),
    ]
    for job, line in wanted:
        if not any(run.job == job and runs_command(run.line, line) for run in runs):
            raise Fault(
                workflow.job_place(job), f"its {job} job runs no command that starts '{line}'"
            )
    # A .ci/ script that a job runs knows each argument it is handed.
    for run in runs:
        for match in SCRIPT.finditer(run.line):
            shell, script, arguments = match.groups()
            place = workflow.place(run, run.raw, match.group().strip(" &;|"), script)
            if shell == "bash" and script == ".ci/run":
                unknown = ci_run_unknown(c, shlex.split(arguments))
                if unknown:
                    raise Fault(place, f"its {run.job} job runs .ci/run: {unknown}")
                continue
            if shell == "bash":
                raise Fault(
                    place, f"its {run.job} job runs {script} with bash: only .ci/run is bash's"
                )
            knows_arguments(c, script, shlex.split(arguments), place, run.job)
    show(f"{WORKFLOW} runs HACKING.md's lines, and .ci/hosted.py's for the other systems")


@check()
def hosted_lines(c: Context) -> None:
    """The pages' lines for the systems that only hosted runners have, read into scripts; each
    output that they write is compared with the README's sample by the script that writes it."""
    folder = c.work / "pages"
    shutil.rmtree(folder, ignore_errors=True)
    for script in hosted.write_scripts(c, folder):
        text = script.read_text()
        for output in re.findall(r"> *([a-z0-9]+\.out)", text):
            written = re.compile(rf"> *{re.escape(output)}")
            compared = [
                line
                for line in text.splitlines()
                if output in line and not written.search(line) and re.search(r"cmp|fc /b", line)
            ]
            if not compared:
                raise Fault(
                    at(c.top, ".ci/checks/hosted.py", output),
                    f"the script it makes, {script.name}, writes {output}, which it does not "
                    "compare with the sample",
                )
        c.see(text)
    show("each output the scripts write is compared with the README's sample")


# The dev container.


def docker_options(words: list[str]) -> list[str]:
    """docker's options among WORDS, each as --name=value: in one word, or in two."""
    options = []
    for i, word in enumerate(words):
        if word.startswith("--"):
            following = words[i + 1] if i + 1 < len(words) else ""
            options.append(word if "=" in word else f"{word}={following}")
    return options


@check()
def devcontainer(c: Context) -> None:
    """The dev container's configuration, as the dev container tools read it: the image
    BUILDING.md names, no build of its own, the README's Debian line and certificates installed
    before the editor lets anyone in, and docker's options that let gdb turn address randomisation
    off."""
    section = c.reads(BUILDING, "The dev container")
    # Their reader, with no container engine to ask about a running container (true stands in).
    reading = ("read-configuration", "--workspace-folder", ".", "--docker-path", "true")
    said = npm_tool(c, DEVCONTAINERS, *reading, quiet=True)
    found = next((line for line in said.stdout.splitlines() if line.startswith("{")), None)
    if said.returncode != 0 or found is None:
        show(said.stdout)
        raise devcontainer_fault(
            c,
            Place(DEVCONTAINER),
            "the dev container tools could not read its configuration, as they say above",
        )
    config = json.loads(found).get("configuration", {})
    c.see((c.top / DEVCONTAINER).read_text())
    c.sees(DEVCONTAINER)
    ours, place = devcontainer_config(c)
    theirs = {k: v for k, v in config.items() if k != "configFilePath"}
    if ours != theirs:
        raise Fault(
            Place(DEVCONTAINER),
            "the walk's reader (devcontainer_config) reads it otherwise than the dev container "
            f"tools: {json.dumps(ours)} against {json.dumps(theirs)}",
        )
    image = c.span_with(section, r"^debian:[0-9a-z]+$")
    if (
        config.get("image") != image
        or any(k in config for k in ("build", "features"))
        or not isinstance(config.get("onCreateCommand"), str)
    ):
        raise Fault(
            Place(BUILDING, section.span_with(r"^debian:[0-9a-z]+$").line),
            f"as the dev container tools read it, the dev container is not the image {image} "
            f"that this line names, with an onCreateCommand of its own: {json.dumps(config)}",
            [(at(c.top, DEVCONTAINER, '"image"'), "the dev container's configuration")],
        )
    words = config.get("runArgs") or []
    options = docker_options([str(w) for w in words])
    if "--cap-add=SYS_PTRACE" not in options or "--security-opt=seccomp=unconfined" not in options:
        raise devcontainer_fault(
            c,
            at(c.top, DEVCONTAINER, '"runArgs"'),
            "the dev container's runArgs give docker no --cap-add SYS_PTRACE and --security-opt "
            f"seccomp=unconfined, with which gdb turns randomisation off: {json.dumps(words)}",
            WALK,
        )

    devcontainer_installs(c, config["onCreateCommand"], place)
    show(f"{DEVCONTAINER}: {image}, the README's line and ca-certificates, gdb free")


# The pages' links.


@check(cost=9)
def links(c: Context) -> None:
    """Every relative link of the pages, and every #anchor, leads somewhere: remark-validate-links,
    with GitHub's heading slugs. A link out of the project is listed, not followed: there is no
    network here."""
    # In a folder of their own, as a project of its own (npm's --prefix would read another
    # configuration than the machine's).
    # Installed anew when a pin moves: the pins stand in a file of the folder's own.
    tools = c.top / "build/node"
    pins = tools / "pins"
    if not pins.is_file() or pins.read_text() != " ".join(REMARK):
        shutil.rmtree(tools, ignore_errors=True)
        tools.mkdir(parents=True)
        (tools / "package.json").write_text('{"private": true}\n')
        c.run(
            ["npm", "install", "--no-save", "--no-audit", "--no-fund", "--loglevel=error", *REMARK],
            cwd=tools,
            env=npm_env(c),
        )
        pins.write_text(" ".join(REMARK))
    modules = tools / "node_modules"
    said = c.run(
        [
            str(modules / ".bin/remark"),
            *("--no-config", "--no-color", "--frail", "--quiet", "--no-stdout"),
            *("--use", str(modules / "remark-gfm/index.js")),
            *("--use", f"{modules / 'remark-validate-links/index.js'}=repository:false"),
            *PAGES,
        ],
        cwd=c.top,
        check=False,
    )
    # The lines it names, under each page's name: the others' links lead somewhere.
    bad: dict[tuple[str, int], str] = {}
    current = None
    for line in said.stdout.splitlines():
        if re.match(r"^[^ ].*\.md$", line):
            current = line
        elif (named := re.match(r"^ *([0-9]+):\S*\s+(?:warning|error)?\s*(.*)$", line)) and current:
            bad.setdefault((current, int(named.group(1))), named.group(2))
    for name in PAGES:
        for line_number, destination in c.page(name).links:
            if (name, line_number) in bad:
                continue
            c.fact(name, line_number, destination)
            if "://" in destination:
                show(f"{name}:{line_number}: {destination}, not followed")
    if said.returncode != 0:
        fail_all(
            [
                (Place(name, n), f"a link that leads nowhere: {why}")
                for (name, n), why in bad.items()
            ]
        )
        raise Fault(None, "a link of the pages leads nowhere, as remark says above")
    show("every link of the pages within the project leads somewhere")
