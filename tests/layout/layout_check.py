#!/usr/bin/env python3
"""The project's include layout, checked from the sources.

Usage: layout_check.py PROJECT_ROOT

Fails, naming each offending #include by file and line, when
  - two modules (a header and its source) include each other, directly or
    through others, anywhere in app/, indexer/, kinet/, tests/ or Tagmason;
  - two folders include each other, directly or through others;
  - an app/ folder includes a folder above it in LAYERS, or one not in LAYERS,
    or a library its CMake files add links a library of such a folder;
  - kinet/ includes anything of app/ beyond base/ and KINET_SHELL_MODULES;
  - Tagmason (src, include, fuzz, bench, tests) includes app/, indexer/ or
    kinet/ code, or indexer/ includes app/ or kinet/ code (tests/support,
    the project's test-support library, serves them all);
  - app/ includes indexer/, kinet/ or test code.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ADD_TARGET = re.compile(r'^\s*add_(?:library|executable)\(\s*([\w.-]+)', re.MULTILINE)
LINK = re.compile(r'^\s*target_link_libraries\(\s*([\w.-]+)([^)]*)\)', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

# The folders of app/, lowest first. A folder may include itself and every
# level below it; the folders of one level do not include each other.
LAYERS = [
    ["base"],
    ["media"],
    ["worker"],
    ["bundle", "vault"],
    ["document"],
    ["reports"],
    ["shell"],
]

# The shell modules Lyro Kinet shares with the editor.
KINET_SHELL_MODULES = {"app/shell/identity_migration"}

TAGMASON = "tools/lyro-tagmason"

# Where an include written "x/y.h" is looked for: the including file's folder,
# then the roots of its own tree, then every other root.
TREES = [
    (TAGMASON + "/", [TAGMASON + "/src", TAGMASON + "/include", TAGMASON + "/tests/support"]),
    ("app/", ["app"]),
    ("tests/", ["app", "tests/support"]),
    ("indexer/", ["indexer/src"]),
    ("kinet/", ["."]),
]
ALL_ROOTS = ["app", "indexer/src", ".", "tests/support",
             TAGMASON + "/src", TAGMASON + "/include", TAGMASON + "/tests/support"]
SCANNED = ["app", "indexer", "kinet", "tests", TAGMASON]


class Include:
    def __init__(self, source, line, text, target):
        self.source, self.line, self.text, self.target = source, line, text, target

    def __str__(self):
        return f'{self.source}:{self.line}: #include "{self.text}"'


def module_of(path):
    return os.path.splitext(path)[0]


def folder_of(path):
    return os.path.dirname(path)


def source_files(root):
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, source, text):
    roots = [folder_of(source)]
    for prefix, tree_roots in TREES:
        if source.startswith(prefix):
            roots += tree_roots
            break
    for base in roots + ALL_ROOTS:
        candidate = os.path.normpath(os.path.join(base, text))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None  # a system or generated header


def read_includes(root):
    includes = []
    for source in source_files(root):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, source, match.group(1))
                if target and target != source:
                    includes.append(Include(source, number, match.group(1), target))
    return includes


# Tagmason's own module-cycle check finds the components; one Tarjan walk serves both.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "lyro-tagmason", "tests", "layout"))
from include_graph import cycles as components  # noqa: E402


def cycle_failures(includes, kind, node_of):
    graph, witnesses = {}, {}
    for include in includes:
        start, end = node_of(include.source), node_of(include.target)
        if start == end:
            continue
        graph.setdefault(start, set()).add(end)
        graph.setdefault(end, set())
        witnesses.setdefault((start, end), []).append(include)
    failures = []
    for component in components(graph):
        members = set(component)
        lines = [f"{kind} cycle: " + " <-> ".join(component)]
        for (start, end), found in sorted(witnesses.items()):
            if start in members and end in members:
                lines += [f"  {include}" for include in found]
        failures.append("\n".join(lines))
    return failures, len(graph)


def app_folder(path):
    parts = path.split("/")
    return parts[1] if parts[0] == "app" and len(parts) > 2 else None


def layer_sentence(source, target, verb):
    """Why app/`source` may not use app/`target` by LAYERS, or None when it may."""
    if source is None or target is None or source == target:
        return None
    level = {folder: number for number, row in enumerate(LAYERS) for folder in row}
    if source not in level:
        return f"app/{source} is not in the layer table"
    if target not in level:
        return f"app/{target} is not in the layer table"
    if level[target] >= level[source]:
        allowed = [f"app/{f}" for f in sorted(level, key=level.get) if level[f] < level[source]]
        if not allowed:
            return f"app/{source} {verb}s nothing of app/"
        return f"app/{source} may {verb} only {', '.join(allowed)}"
    return None


def layer_rule(include):
    """The sentence for an app/ include against LAYERS, or None when it is allowed."""
    return layer_sentence(app_folder(include.source), app_folder(include.target), "include")


def link_failures(root):
    """The app/ libraries link one way too: each target belongs to the folder of
    the CMake file that adds it, and may link only targets of lower folders."""
    owner, links = {}, []
    for folder, dirs, files in os.walk(os.path.join(root, "app")):
        dirs.sort()
        for name in sorted(files):
            if name != "CMakeLists.txt" and not name.endswith(".cmake"):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            with open(os.path.join(root, path), encoding="utf-8") as f:
                text = f.read()
            for match in ADD_TARGET.finditer(text):
                owner[match.group(1)] = app_folder(path)
            for match in LINK.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                for used in match.group(2).split():
                    links.append((path, line, match.group(1), used))
    failures = []
    for path, line, target, used in links:
        if target in owner and used in owner:
            sentence = layer_sentence(owner[target], owner[used], "link")
            if sentence:
                failures.append(f"{path}:{line}: {target} links {used}: {sentence}")
    return failures


def tree_rule(include):
    """The sentence for an include that crosses between programs, or None."""
    source, target = include.source, include.target
    if source.startswith("kinet/") and target.startswith("app/"):
        if app_folder(target) != "base" and module_of(target) not in KINET_SHELL_MODULES:
            named = ", ".join(sorted(KINET_SHELL_MODULES))
            return f"kinet/ may include only app/base and {named}"
    # The project's one test-support library serves every program's tests.
    foreign = target.startswith(("app/", "kinet/", "tests/")) and not target.startswith("tests/support/")
    if source.startswith(TAGMASON + "/") and (foreign or target.startswith("indexer/")):
        return "Tagmason includes nothing of app/, indexer/ or kinet/"
    if source.startswith("indexer/") and foreign:
        return "lyro-indexer includes nothing of app/ or kinet/"
    if source.startswith("app/") and target.startswith(("indexer/", "kinet/", "tests/")):
        return "app/ includes nothing of indexer/, kinet/ or tests/"
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    includes = read_includes(sys.argv[1])
    failures = []
    for include in includes:
        for rule in (layer_rule, tree_rule):
            sentence = rule(include)
            if sentence:
                failures.append(f"{include}: {sentence}")
    failures += link_failures(sys.argv[1])
    module_failures, modules = cycle_failures(includes, "module", lambda path: module_of(path))
    folder_failures, folders = cycle_failures(includes, "folder", folder_of)
    failures += module_failures + folder_failures
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} layout failures")
        return 1
    print(f"{modules} modules, {folders} folders, {len(includes)} includes: layout holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
