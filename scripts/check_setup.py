#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks that scripts/setup.sh installs everything the build and the tests need.

What is needed is read from the tree and the build, not from what this machine happens to
have: every system header the compiler reads for the build's translation units (its
preprocessor's -M over compile_commands.json), every Python module that the package, its
tests and the scripts import, and every program the tests and scripts call. Each must be
a file of a Debian package that the setup names or that those depend on, or of a package
that every Debian system has (Essential or of priority required). The owner of a file is
what `dpkg -S` says; the packages the setup brings are `apt-cache depends --recurse` over
the names it installs, without recommends, as it installs them.

    check_setup.py BUILD_DIR

Exits 1, naming each missing package and what needed it, when something is not covered.
"""
from __future__ import annotations

import ast
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from collections import defaultdict

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"  # the Python the module is built for and the tests run with
# Programs are looked for where a new Debian machine has them, not on this shell's PATH,
# which may hold a developer's own tools first.
DEBIAN_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# Where the project's Python lives; the package is named by its own folder.
PYTHON_TREES = ["python/chromvale", "tests", "scripts", "bench"]
# The package's build for pip, beside pyproject.toml.
PYTHON_FILES = ["setup.py"]
# Files that call programs: shell scripts, CMake files, Python files, C++ tests.
SHELL_GLOBS = ["*.sh", ".ci/run"]


def tracked(*patterns: str) -> list[str]:
    out = subprocess.run(["git", "-C", TOP, "ls-files", "--", *patterns],
                         capture_output=True, text=True, check=True).stdout
    return [line for line in out.splitlines() if line]


def setup_packages() -> list[str]:
    out = subprocess.run(["bash", os.path.join(TOP, "scripts/setup.sh"), "--list"],
                         capture_output=True, text=True, check=True).stdout
    return out.split()


def closure(packages: list[str]) -> set[str]:
    """The packages that installing these brings, as setup.sh installs them."""
    out = subprocess.run(
        ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
         "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *packages],
        capture_output=True, text=True, check=True).stdout
    brought = set(packages)
    for line in out.splitlines():
        if line and not line[0].isspace():
            brought.add(line.strip("<>").split(":")[0])
        elif line.strip().startswith(("Depends:", "PreDepends:", "|Depends:", "|PreDepends:")):
            brought.add(line.split(":", 1)[1].strip().strip("<>").split(":")[0])
    return brought


def base_system() -> set[str]:
    """Packages on every Debian system: Essential ones and those of priority required."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Essential}\t${Priority}\n"],
                         capture_output=True, text=True, check=True).stdout
    base = set()
    for line in out.splitlines():
        name, essential, priority = (line.split("\t") + ["", ""])[:3]
        if essential == "yes" or priority == "required":
            base.add(name)
    return base


def owners(paths: list[str]) -> dict[str, str]:
    """The package that installed each path, for the paths some package installed."""
    # dpkg knows a file by the path it unpacked it to; with merged /usr a file reached as
    # /usr/bin/sh may be known as /bin/sh, and a link by what it points to.
    def toggled(p: str) -> str:
        return p[4:] if p.startswith("/usr/") else "/usr" + p

    candidates = {p: list(dict.fromkeys([p, toggled(p), os.path.realpath(p),
                                         toggled(os.path.realpath(p))])) for p in paths}
    queries = sorted({c for cs in candidates.values() for c in cs})
    known: dict[str, str] = {}
    for start in range(0, len(queries), 400):
        out = subprocess.run(["dpkg", "-S", *queries[start:start + 400]],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("diversion "):
                continue
            names, _, path = line.partition(": ")
            known.setdefault(path.strip(), names.split(",")[0].strip().split(":")[0])
    found: dict[str, str] = {}
    for p, cs in candidates.items():
        for c in cs:
            if c in known:
                found[p] = known[c]
                break
    return found


# -- headers -------------------------------------------------------------------------------

def header_needs(build: str) -> dict[str, str]:
    """Every header outside the tree and the build that a translation unit reads, with the
    first source file that reads it."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)

    def depends(entry: dict) -> tuple[str, list[str]]:
        args = entry.get("arguments") or shlex.split(entry["command"])
        kept: list[str] = []
        skip = False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-c", "-MD", "-MMD") or a.startswith(("-o", "-MF")):
                continue
            kept.append(a)
        done = subprocess.run(kept + ["-M", "-MG"], cwd=entry["directory"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"check_setup: the preprocessor failed on {entry['file']}:\n{done.stderr}")
        words = done.stdout.replace("\\\n", " ").split(":", 1)[1].split()
        return entry["file"], [os.path.normpath(os.path.join(entry["directory"], w))
                               for w in words]

    needs: dict[str, str] = {}
    own = (TOP + os.sep, os.path.abspath(build) + os.sep)
    jobs = os.cpu_count() or 2
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for source, files in pool.map(depends, entries):
            for path in files:
                if path.startswith(own) or path == source:
                    continue
                needs.setdefault(path, os.path.relpath(source, TOP))
    return needs


# -- Python modules -----------------------------------------------------------------------

class Imports(ast.NodeVisitor):
    """The modules a file imports, and the programs it runs or looks for."""

    RUNNERS = {"run", "call", "check_call", "check_output", "Popen"}

    def __init__(self) -> None:
        self.modules: set[str] = set()
        self.optional: set[str] = set()   # imported only when the user's process has it
        self.programs: set[str] = set()
        self._guarded = 0

    def visit_Try(self, node: ast.Try) -> None:
        catches_import = any(
            h.type is not None and any(isinstance(n, ast.Name) and n.id in (
                "ImportError", "ModuleNotFoundError") for n in ast.walk(h.type))
            for h in node.handlers)
        self._guarded += catches_import
        for child in node.body:
            self.visit(child)
        self._guarded -= catches_import
        for child in node.handlers + node.orelse + node.finalbody:
            self.visit(child)

    def _add(self, name: str) -> None:
        if name:
            (self.optional if self._guarded else self.modules).add(name)

    def visit_Import(self, node: ast.Import) -> None:
        for alias in node.names:
            self._add(alias.name)

    def visit_ImportFrom(self, node: ast.ImportFrom) -> None:
        if node.level == 0 and node.module:
            self._add(node.module)

    def visit_Call(self, node: ast.Call) -> None:
        func = node.func
        name = func.attr if isinstance(func, ast.Attribute) else getattr(func, "id", "")
        first = node.args[0] if node.args else None
        literal = first.value if isinstance(first, ast.Constant) and isinstance(
            first.value, str) else None
        if name in ("importorskip", "import_module", "require_module") and literal:
            self._add(literal)
        elif name == "get" and literal and isinstance(func, ast.Attribute) and \
                isinstance(func.value, ast.Attribute) and func.value.attr == "modules":
            # sys.modules.get("X"): used only when the user's process already imported X.
            self.optional.add(literal)
        elif name in ("which", "require_program") and literal:
            self.programs.add(literal)
        elif name in self.RUNNERS and isinstance(first, (ast.List, ast.Tuple)) and first.elts:
            head = first.elts[0]
            if isinstance(head, ast.Constant) and isinstance(head.value, str):
                self.programs.add(head.value)
        self.generic_visit(node)

    def visit_Constant(self, node: ast.Constant) -> None:
        if isinstance(node.value, str) and re.fullmatch(r"/(usr/)?s?bin/[\w.+-]+", node.value):
            self.programs.add(node.value)


def python_files() -> list[str]:
    return sorted(set(tracked(*[f"{t}/*.py" for t in PYTHON_TREES], *PYTHON_FILES)))


def run_modules(text: str) -> set[str]:
    """Modules a shell or CMake file runs as `python -m MODULE`."""
    return set(re.findall(r"(?:python3?\S*|Python\w*\}?|\$python\"?)\s+-m\s+([A-Za-z_][\w.]*)", text))


def module_origins(modules: set[str]) -> dict[str, str | None]:
    """Where Debian's Python finds each module: a file, "builtin", or None when it is not
    there. A module of the tree (the package, the tests' helpers) is "own"."""
    probe = r"""
import importlib.util, json, sys
out = {}
for name in json.loads(sys.argv[1]):
    try:
        found = importlib.util.find_spec(name)
    except Exception:
        found = None
    if found is None:
        out[name] = None
    elif found.origin in (None, "built-in", "frozen"):
        locations = list(found.submodule_search_locations or [])
        out[name] = locations[0] if locations else "builtin"
    else:
        out[name] = found.origin
print(json.dumps(out))
"""
    # The tree's own modules: the package and the helpers beside the tests.
    own = {"chromvale"} | {os.path.splitext(os.path.basename(f))[0] for f in python_files()}
    result: dict[str, str | None] = {}
    foreign = []
    for name in sorted(modules):
        if name.split(".")[0] in own:
            result[name] = "own"
        else:
            foreign.append(name)
    # Importing a parent first, as Python does, so that find_spec sees submodules.
    done = subprocess.run([PYTHON, "-c", probe, json.dumps(foreign)], capture_output=True,
                          text=True, check=True, cwd="/")
    result.update(json.loads(done.stdout))
    return result


# -- programs -----------------------------------------------------------------------------

# Words after which the next word is a command again.
PREFIXES = {"exec", "env", "command", "time", "nice", "sudo", "xargs", "timeout", "xvfb-run",
            "then", "do", "else", "elif", "if", "while", "until", "!", "{", "("}
SEPARATORS = re.compile(r"\|\||&&|[|;&]|\$\(|`|\(")


def _unquoted(line: str, quote: str | None) -> tuple[str, str | None]:
    """The line with its quoted text and its comment blanked, and the quote still open at
    its end (quoted text may run over several lines, as a `python3 -c "` script does);
    quote is the one open at its start."""
    out = []
    i = 0
    while i < len(line):
        c = line[i]
        if quote is not None:
            if c == "\\" and quote == '"':
                i += 2
                continue
            if c == quote:
                quote = None
                out.append("''")
            i += 1
            continue
        if c == "\\":
            out.append(line[i:i + 2])  # an escaped character opens no quote
            i += 2
            continue
        if c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1].isspace()):
            break  # a comment
        else:
            out.append(c)
        i += 1
    return "".join(out), quote


def shell_programs(text: str) -> set[str]:
    """Words in command position in a shell script (a heuristic that needs no shell)."""
    found = set()
    heredoc = None  # the word that ends the here-document being skipped
    quote = None  # the quote of text that runs on from an earlier line
    for raw in text.splitlines():
        if heredoc is not None:
            if raw.strip() == heredoc:
                heredoc = None
            continue
        opened = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", raw) if quote is None else None
        if opened:
            heredoc = opened.group(1)  # a here-document's lines are text, not commands
        line, quote = _unquoted(raw, quote)  # quoted text is no command
        for part in SEPARATORS.split(line):
            words = part.split()
            while words:
                w = words.pop(0)
                if "=" in w and not w.startswith(("-", "=")):
                    continue  # an assignment before the command
                if w in PREFIXES or w.startswith("-") or w.isdigit():
                    if w in ("command",) and words and words[0] in ("-v", "-V"):
                        words.pop(0)
                    continue
                if w.strip("'\""):
                    found.add(w)
                break
    return found


def cmake_programs(text: str) -> set[str]:
    found = set()
    for m in re.finditer(r"\bCOMMAND\s+([^\s)]+)", text):
        found.add(m.group(1))
    for m in re.finditer(r"find_program\(\s*\w+\s+([^)]*)\)", text):
        for word in m.group(1).split():
            if word.isupper() or word.startswith("$"):
                break
            found.add(word)
    for m in re.finditer(r"\"(/(?:usr/)?s?bin/[\w.+-]+)\"", text):
        found.add(m.group(1))
    return found


def program_paths(names: dict[str, str]) -> dict[str, str]:
    """Each program found on this machine, by its path, with what named it; names that
    are no program here (variables, the build's own programs) are left out."""
    paths: dict[str, str] = {}
    for name, who in names.items():
        if "$" in name or "<" in name or not re.fullmatch(r"[\w./+-]+", name):
            continue
        if name.startswith("/"):
            path = name if os.access(name, os.X_OK) and os.path.isfile(name) else None
        elif "/" in name:
            continue  # relative to the tree: the project's own
        else:
            path = shutil.which(name, path=DEBIAN_PATH)
        if path and not os.path.abspath(path).startswith(TOP + os.sep):
            paths.setdefault(path, f"{who} (runs {name})")
    return paths


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    named = setup_packages()
    allowed = closure(named) | base_system()

    needs: dict[str, str] = {}  # path -> what needed it
    headers = header_needs(build)
    needs.update({p: f"{w} (includes {p})" for p, w in headers.items()})

    imports: dict[str, str] = {}
    optional: set[str] = set()
    programs: dict[str, str] = {}
    for f in python_files():
        with open(os.path.join(TOP, f), encoding="utf-8") as source:
            tree = ast.parse(source.read(), f)
        visitor = Imports()
        visitor.visit(tree)
        for m in visitor.modules:
            imports.setdefault(m, f)
        optional |= visitor.optional
        for p in visitor.programs:
            programs.setdefault(p, f)
    for f in tracked(*SHELL_GLOBS):
        with open(os.path.join(TOP, f), encoding="utf-8") as source:
            text = source.read()
        for p in shell_programs(text):
            programs.setdefault(p, f)
        for m in run_modules(text):
            imports.setdefault(m, f)
    # The README's shell examples, which a user runs as they stand.
    for f in tracked("README.md"):
        with open(os.path.join(TOP, f), encoding="utf-8") as source:
            blocks = re.findall(r"^```(?:sh|bash|console)\n(.*?)^```", source.read(),
                                re.MULTILINE | re.DOTALL)
        for p in shell_programs("\n".join(blocks)):
            programs.setdefault(p, f + " (an example)")
    for f in tracked("CMakeLists.txt", "*.cmake"):
        with open(os.path.join(TOP, f), encoding="utf-8") as source:
            text = source.read()
        for p in cmake_programs(text):
            programs.setdefault(p, f)
        for m in run_modules(text):
            imports.setdefault(m, f)
    for f in tracked("tests/*.cpp", "tests/*.h", "bench/*.cpp", "bench/*.h"):
        with open(os.path.join(TOP, f), encoding="utf-8") as source:
            for m in re.finditer(r"\"(/(?:usr/)?s?bin/[\w.+-]+)\"", source.read()):
                programs.setdefault(m.group(1), f)

    problems: list[str] = []
    origins = module_origins(set(imports) | optional)
    for name, origin in sorted(origins.items()):
        if origin == "own" or origin == "builtin":
            continue
        if origin is None:
            if name in imports and name.split(".")[0] not in optional:
                problems.append(f"the Python module {name} (imported by {imports[name]}) is not "
                                f"installed; add its Debian package (python3-...) to "
                                f"scripts/setup.sh")
            continue
        needs.setdefault(origin, f"{imports.get(name, 'an optional import')} (imports {name})")

    needs.update({p: w for p, w in program_paths(programs).items() if p not in needs})

    found = owners(sorted(needs))
    missing: dict[str, list[str]] = defaultdict(list)
    for path, who in sorted(needs.items()):
        package = found.get(path)
        if package is None:
            problems.append(f"{path}, needed by {who}, comes from no Debian package: it was "
                            f"installed by hand, and a new machine will not have it")
        elif package not in allowed:
            missing[package].append(who)
    for package, whos in sorted(missing.items()):
        shown = "; ".join(whos[:3]) + (f"; and {len(whos) - 3} more" if len(whos) > 3 else "")
        problems.append(f"{package} is not installed by scripts/setup.sh (nor brought by what "
                        f"it installs), but is needed by {shown}")

    counts = (f"{len(headers)} headers, {len(origins)} Python modules, "
              f"{len(program_paths(programs))} programs")
    if problems:
        print("check_setup: the setup misses what the build and the tests need:",
              file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        print(f"({counts} checked against the {len(named)} packages scripts/setup.sh names)",
              file=sys.stderr)
        return 1
    print(f"check_setup: {counts}, all from the packages scripts/setup.sh installs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
