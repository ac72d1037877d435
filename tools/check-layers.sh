#!/usr/bin/env bash
# Checks that the includes of the source tree point one way.
#
#   tools/check-layers.sh [ROOT]      (ROOT: the source tree; default: this one)
#
# 1. Layers: every folder under src/ has a rank of its own, and a file
#    includes only from its own folder and the folders ranked below it:
#      0  common
#      1  platform
#      2  messages
#      3  console      (uses messages)
#      4  can          (uses messages)
#      5  cli          (uses can, messages)
#      6  factory_db   (uses messages)
#      7  program_files (uses can, messages)
#      8  bootloader
#      9  script
#     10  report     (reads the state of the folders below, never writes it)
#     11  app
#    The folders of ranks 2 to 7 share one layer of the architecture, so a
#    rank alone says too much there: such a folder includes only the folders
#    named beside it, not every one ranked below (program_files does not use
#    cli or factory_db).
#    Everything outside src/ (tests, sim, wrapper, tools) stands above every
#    rank: it may include any of them, and no file under src/ includes it.
#    A folder under src/ that is not in this table is refused too, so a new
#    subsystem gets its place here first.
#    A header named x_writable.h hands out the state of x for writing: only
#    its own folder and the tests include it.
# 2. Circles: no files include each other in a circle, in any folder. A
#    header and the source file of the same name count as one unit (x.cpp
#    includes x.h), and so does x_writable.h; "a.cpp includes b.h, b.cpp
#    includes a.h" is a circle.
#
# Prints every violation as "file: includes "x" ..." and exits 1 when there
# is any, 0 otherwise.
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
[[ -d "$root/src" ]] || { echo "check-layers: no src folder in $root" >&2; exit 2; }

exec python3 - "$root" <<'PY'
import os
import re
import sys

root = os.path.abspath(sys.argv[1])
RANK = {
    "common": 0, "platform": 1,
    "messages": 2, "console": 3, "can": 4, "cli": 5, "factory_db": 6, "program_files": 7,
    "bootloader": 8,
    "script": 9,
    "report": 10,
    "app": 11,
}
# The folders of one architectural layer and the ones of it each may use.
SAME_LAYER_USES = {
    "messages": set(),
    "console": {"messages"},
    "can": {"messages"},
    "cli": {"can", "messages"},
    "factory_db": {"messages"},
    "program_files": {"can", "messages"},
}
ABOVE_ALL = 12
SCANNED = ("src", "tests", "sim", "wrapper", "tools")
EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

files = []
for top in SCANNED:
    base = os.path.join(root, top)
    for dirpath, dirnames, names in os.walk(base):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in sorted(names):
            if name.endswith(EXTENSIONS):
                files.append(os.path.relpath(os.path.join(dirpath, name), root))

def layer_of(rel):
    """Rank of a file's place, and its folder name under src (or None)."""
    parts = rel.split(os.sep)
    if parts[0] != "src":
        return ABOVE_ALL, None
    if len(parts) < 3:
        return None, None
    return RANK.get(parts[1]), parts[1]

def resolve(rel, target):
    """The file an include names, relative to root; None when outside the tree
    (a system or generated header)."""
    here = os.path.dirname(rel)
    for base in (here, "src", "tests", "sim", "wrapper"):
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None

problems = []
edges = {}  # unit -> {unit: (file, include)}

def unit(rel):
    # x_writable.h hands out the state of x for writing: one unit with x.
    base = os.path.splitext(rel)[0]
    return base[: -len("_writable")] if base.endswith("_writable") else base

for rel in files:
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        problems.append(f"{rel}: cannot be read ({e.strerror})")
        continue
    rank, folder = layer_of(rel)
    if rel.startswith("src" + os.sep) and rank is None:
        problems.append(f"{rel}: folder src/{folder or ''} has no layer in tools/check-layers.sh")
        continue
    for target in INCLUDE.findall(text):
        resolved = resolve(rel, target)
        if resolved is not None:
            target_rank, target_folder = layer_of(resolved)
        else:
            # Not in the tree (a generated header): its first folder names
            # its layer, as for "common/version.h".
            first = target.split("/")[0]
            target_rank = RANK.get(first) if "/" in target else None
            target_folder = first
        if target_rank is not None and target_rank > rank:
            where = f"src/{target_folder}" if target_rank < ABOVE_ALL else resolved.split(os.sep)[0]
            problems.append(f'{rel}: includes "{target}", which points upward '
                            f"(src/{folder} may not include from {where})")
        elif (folder in SAME_LAYER_USES and target_folder in SAME_LAYER_USES
              and target_folder != folder and target_folder not in SAME_LAYER_USES[folder]):
            problems.append(f'{rel}: includes "{target}", which its layer does not allow '
                            f"(src/{folder} may not include from src/{target_folder})")
        if (target.endswith("_writable.h") and target_folder != folder
                and rel.split(os.sep)[0] != "tests"):
            problems.append(f'{rel}: includes "{target}", the writable state of src/{target_folder}, '
                            f"which only that folder and the tests may write")
        if resolved is not None and unit(resolved) != unit(rel):
            edges.setdefault(unit(rel), {}).setdefault(unit(resolved), (rel, target))

# Circles: the strongly connected components of the unit graph (Tarjan's
# algorithm, iterative so that a deep tree cannot exhaust Python's stack).
index = {}
low = {}
on_stack = set()
stack = []
components = []
counter = 0
for start in sorted(edges):
    if start in index:
        continue
    work = [(start, iter(sorted(edges.get(start, {}))))]
    index[start] = low[start] = counter
    counter += 1
    stack.append(start)
    on_stack.add(start)
    while work:
        node, children = work[-1]
        advanced = False
        for child in children:
            if child not in index:
                index[child] = low[child] = counter
                counter += 1
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(edges.get(child, {})))))
                advanced = True
                break
            if child in on_stack:
                low[node] = min(low[node], index[child])
        if advanced:
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))

def one_circle(component):
    """A shortest circle through the component's first unit, as its includes."""
    members = set(component)
    first = component[0]
    previous = {first: None}
    queue = [first]
    while queue:
        node = queue.pop(0)
        for child in sorted(edges.get(node, {})):
            if child not in members:
                continue
            if child == first:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                path.reverse()
                return [edges[a][b] for a, b in zip(path, path[1:] + [first])]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return []

for component in components:
    steps = "; ".join(f'{f} includes "{t}"' for f, t in one_circle(component))
    problems.append(f"include circle between {', '.join(component)}: {steps}")

for line in problems:
    print(line)
if problems:
    print(f"check-layers: {len(problems)} problem(s)", file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {len(files)} files, includes point down, no circles")
PY
