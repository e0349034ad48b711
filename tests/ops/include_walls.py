"""Every `#include` of a part's header comes from a target that links that part.

The link graph is CMake's own: a scratch configure of the source tree (tests, benchmarks and
fuzzers on) writes it as Graphviz and, through the file API, every target's sources. A header of
src/ belongs to the target that lists it, else to the target holding the source of the same stem,
else to the one target of its directory. A target may include the headers of the targets it links
and of what those export (PUBLIC and INTERFACE links, as CMake passes usage requirements on), not
of what they link privately nor of what it only reaches through a PRIVATE link. A target other
than a part's own library that compiles a part's source by path is a crossing too: it links the
part instead.

The map's table of what links what (docs/architecture.md, "What links what") is compared with
the same graph: each part's row names exactly the parts it links.

    include_walls.py check <source dir>
    include_walls.py catches_crossings
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"\s*(?:\[ style = (\w+) \])?', re.M)
NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"\\]+)', re.M)


def configure(source):
    """(targets {name: {"sources": [path relative to source], "includes": [abs dirs]}},
    links {name: [(dependency name, exported?)]}) from a scratch configure."""
    work = tempfile.mkdtemp(prefix="tallisk-walls-")
    try:
        query = os.path.join(work, "b", ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        dot = os.path.join(work, "graph.dot")
        subprocess.run(["cmake", "-S", source, "-B", os.path.join(work, "b"), "-G", "Ninja",
                        f"--graphviz={dot}", "-DTALLISK_TESTS=ON", "-DTALLISK_BENCH=ON",
                        "-DTALLISK_FUZZ=ON"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        with open(dot) as f:
            graph = f.read()
        names = dict(NODE.findall(graph))
        links = {}
        for a, b, style in EDGE.findall(graph):
            # Graphviz marks a PRIVATE link dotted, an INTERFACE one dashed, a PUBLIC one solid.
            links.setdefault(names[a], []).append((names[b], style != "dotted"))
        reply = os.path.join(work, "b", ".cmake", "api", "v1", "reply")
        index = max(f for f in os.listdir(reply) if f.startswith("index-"))
        with open(os.path.join(reply, index)) as f:
            model = next(o for o in json.load(f)["objects"] if o["kind"] == "codemodel")
        with open(os.path.join(reply, model["jsonFile"])) as f:
            config = json.load(f)["configurations"][0]
        targets = {}
        for t in config["targets"]:
            with open(os.path.join(reply, t["jsonFile"])) as f:
                detail = json.load(f)
            includes = {i["path"] for g in detail.get("compileGroups", []) for i in g.get("includes", [])}
            targets[t["name"]] = {
                "type": detail["type"],
                "sources": [s["path"] for s in detail.get("sources", [])
                            if not os.path.isabs(s["path"]) and not s.get("isGenerated")],
                "includes": sorted(includes),
            }
        return targets, links
    finally:
        shutil.rmtree(work, ignore_errors=True)


def visible(links, target):
    """The targets whose headers `target` may include: itself, what it links, and what those
    export, transitively."""
    seen = {target}
    todo = [d for d, _ in links.get(target, [])]
    while todo:
        d = todo.pop()
        if d in seen:
            continue
        seen.add(d)
        todo += [e for e, exported in links.get(d, []) if exported]
    return seen


def owners(targets, files):
    """{src/ file: owning part} and the problems of the headers no rule gives an owner."""
    libraries = {n: t for n, t in targets.items()
                 if n.startswith("tallisk") and any(s.startswith("src/") for s in t["sources"])}
    owner, problems = {}, []
    for name, t in libraries.items():
        for s in t["sources"]:
            if s.startswith("src/"):
                owner[s] = name
    by_dir = {}
    for name, t in libraries.items():
        for s in t["sources"]:
            if s.startswith("src/") and s.endswith((".cpp", ".cc", ".h")):
                by_dir.setdefault(os.path.dirname(s), set()).add(name)
    for f in files:
        if f in owner or not f.startswith("src/"):
            continue
        stem = os.path.splitext(f)[0]
        same = [owner[s] for s in (stem + ".cpp", stem + ".cc") if s in owner]
        if same:
            owner[f] = same[0]
        elif len(by_dir.get(os.path.dirname(f), ())) == 1:
            owner[f] = next(iter(by_dir[os.path.dirname(f)]))
        else:
            problems.append(f"{f}: no source of the same name, and {os.path.dirname(f)} holds "
                            f"{sorted(by_dir.get(os.path.dirname(f), ())) or 'no target'}: list it "
                            "in the sources of the target it belongs to")
    return owner, problems


def crossings(source, targets, links, headers, read):
    """Every include of a part's header from a target that may not include it, and every part's
    source compiled by another target, as readable lines. `headers` are the headers under src/,
    `read(path)` gives a file's text (None for no such file); paths are relative to `source`."""
    files = [s for t in targets.values() for s in t["sources"]] + list(headers)
    owner, problems = owners(targets, sorted(set(files)))
    for name, t in sorted(targets.items()):
        allowed = visible(links, name)
        roots = [os.path.relpath(i, source) for i in t["includes"]
                 if os.path.abspath(i).startswith(os.path.abspath(source) + os.sep)]
        for s in t["sources"]:
            if s in owner and owner[s] != name:
                problems.append(f"{name} compiles {s}, a source of {owner[s]}: link it instead")
        # Walk the includes from the target's own sources; a header of another part ends the
        # walk there (its own includes are that part's to answer for).
        todo = [s for s in t["sources"] if owner.get(s, name) == name]
        seen = set(todo)
        while todo:
            f = todo.pop()
            text = read(f)
            if text is None:
                continue
            for inc in INCLUDE.findall(text):
                found = None
                for root in [os.path.dirname(f)] + roots:
                    candidate = os.path.normpath(os.path.join(root, inc))
                    if read(candidate) is not None:
                        found = candidate
                        break
                if found is None:
                    continue
                part = owner.get(found)
                if part and part != name:
                    if part not in allowed:
                        problems.append(f"{f} ({name}) includes {inc}, a header of {part}, "
                                        f"which {name} does not link")
                    continue
                if found not in seen:
                    seen.add(found)
                    todo.append(found)
    return sorted(set(problems))


def reader(source):
    cache = {}

    def read(path):
        if path not in cache:
            try:
                with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
                    cache[path] = f.read()
            except OSError:
                cache[path] = None
        return cache[path]

    return read


def part_name(target):
    return target[len("tallisk_"):] if target.startswith("tallisk_") else target


def map_table(text):
    """{part: set of parts} of the map's "What links what" table."""
    section = text.split("### What links what", 1)[1].split("\n#", 1)[0]
    table = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        linked = set(re.findall(r"`([^`]+)`", cells[1]))
        for part in re.findall(r"`([^`]+)`", cells[0]):
            table[part] = linked
    return table


def table_differences(targets, links, table):
    """The parts whose row of the map's table differs from what they link, as readable lines."""
    parts = {n for n, t in targets.items() if n == "tallisk" or (
        n.startswith("tallisk_") and any(s.startswith("src/") and s.endswith(".cpp")
                                         for s in t["sources"]))}
    problems = []
    for target in sorted(parts):
        linked = {part_name(d) for d, _ in links.get(target, []) if d in parts}
        row = table.get(part_name(target))
        if row is None:
            problems.append(f"docs/architecture.md: no row for {part_name(target)}")
        elif row != linked:
            problems.append(f"docs/architecture.md: {part_name(target)} links {sorted(linked)}, "
                            f"its row says {sorted(row)}")
    for part in sorted(set(table) - {part_name(p) for p in parts}):
        problems.append(f"docs/architecture.md: a row for {part}, which is no part")
    return problems


def check(source):
    targets, links = configure(source)
    headers = [os.path.relpath(os.path.join(d, f), source)
               for d, _, fs in os.walk(os.path.join(source, "src")) for f in fs if f.endswith(".h")]
    problems = crossings(source, targets, links, headers, reader(source))
    with open(os.path.join(source, "docs", "architecture.md"), encoding="utf-8") as f:
        problems += table_differences(targets, links, map_table(f.read()))
    if problems:
        raise AssertionError("includes across the walls:\n  " + "\n  ".join(problems))


def catches_crossings():
    """Each kind of crossing on a small made-up tree, and a tree without any."""
    files = {
        "src/a/a.h": '#include "util/u.h"\n',
        "src/a/a.cpp": '#include "a/a.h"\n',
        "src/a/only.h": "",
        "src/b/b.h": '#include "a/a.h"\n',
        "src/b/b.cpp": '#include "b/b.h"\n#include "util/u.h"\n',
        "src/util/u.h": "",
        "src/util/u.cpp": '#include "util/u.h"\n#include <vector>\n',
        "src/c/c.cpp": '#include "a/only.h"\n',
        "tests/b_test.cpp": '#include "b/b.h"\n#include "support/help.h"\n',
        "tests/support/help.h": "",
    }
    src = "/tree/src"
    targets = {
        "tallisk_util": {"sources": ["src/util/u.cpp"], "includes": [src]},
        "tallisk_a": {"sources": ["src/a/a.cpp"], "includes": [src]},
        "tallisk_b": {"sources": ["src/b/b.cpp"], "includes": [src]},
        "tallisk_c": {"sources": ["src/c/c.cpp"], "includes": [src]},
        "b_test": {"sources": ["tests/b_test.cpp"], "includes": [src, "/tree/tests"]},
    }
    good = {"tallisk_a": [("tallisk_util", True)], "tallisk_b": [("tallisk_a", True)],
            "tallisk_c": [("tallisk_a", False)], "b_test": [("tallisk_b", False)]}

    def run(tree_files, tree_targets, tree_links):
        headers = [f for f in tree_files if f.startswith("src/") and f.endswith(".h")]
        return crossings("/tree", tree_targets, tree_links, headers, lambda p: tree_files.get(p))

    problems = run(files, targets, good)
    if problems:
        raise AssertionError(f"a tree without crossings: {problems}")
    private_util = dict(good, tallisk_a=[("tallisk_util", False)])
    compiled = dict(targets, b_test={"sources": ["tests/b_test.cpp", "src/a/a.cpp"],
                                     "includes": [src, "/tree/tests"]})
    shared_dir = dict(targets, tallisk_a2={"sources": ["src/a/other.cpp"], "includes": [src]})
    cases = [
        ("a part not linked", files, targets, dict(good, tallisk_b=[]),
         "src/b/b.h (tallisk_b) includes a/a.h, a header of tallisk_a"),
        ("a header reached through a private link",
         files, targets, private_util, "src/b/b.cpp (tallisk_b) includes util/u.h"),
        ("a part's source compiled by path", files, compiled, good,
         "b_test compiles src/a/a.cpp, a source of tallisk_a"),
        ("a header-only file whose directory holds two parts",
         dict(files, **{"src/a/other.cpp": ""}), shared_dir, good, "src/a/only.h: no source"),
        ("a header of a part included from a test's helper",
         dict(files, **{"tests/support/help.h": '#include "c/c.h"\n', "src/c/c.h": ""}),
         targets, good, "tests/support/help.h (b_test) includes c/c.h, a header of tallisk_c"),
    ]
    for what, tree_files, tree_targets, tree_links, want in cases:
        problems = run(tree_files, tree_targets, tree_links)
        if not any(p.startswith(want) for p in problems):
            raise AssertionError(f"{what}: {want!r} not among {problems}")

    # The map's table against the same graph.
    doc = "\n".join(["### What links what", "", "| Part | Links |", "|---|---|",
                     "| `b` | `a` |", "| `a`, `c` | `util` |", "| `util` | none of ours |", "",
                     "## Next"])
    graph = dict(good, tallisk_c=[("tallisk_util", False)])
    if table_differences(targets, graph, map_table(doc)):
        raise AssertionError(f"a true table: {table_differences(targets, graph, map_table(doc))}")
    table_cases = [
        ("a link the table misses", dict(graph, tallisk_b=[("tallisk_a", True), ("tallisk_util", True)]),
         doc, "docs/architecture.md: b links ['a', 'util'], its row says ['a']"),
        ("a part without a row", graph, doc.replace("| `b` | `a` |\n", ""),
         "docs/architecture.md: no row for b"),
        ("a row for no part", graph, doc.replace("`a`, `c`", "`a`, `c`, `gone`"),
         "docs/architecture.md: a row for gone, which is no part"),
    ]
    for what, tree_links, text, want in table_cases:
        problems = table_differences(targets, tree_links, map_table(text))
        if want not in problems:
            raise AssertionError(f"{what}: {want!r} not among {problems}")


if __name__ == "__main__":
    name = sys.argv[1]
    {"check": check, "catches_crossings": catches_crossings}[name](*sys.argv[2:])
    print(f"{name}: ok")
