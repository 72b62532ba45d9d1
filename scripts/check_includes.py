#!/usr/bin/env python3
"""Checks that every quoted include in src/, contrib/ and external/ keeps to the
link order: a file may include its own area, and an area before it that its
area depends on (directly or through a dependency's DEPS).

Usage: check_includes.py [repository root]
Prints one line per offending include and exits 1 if there is any.
"""
import os
import re
import sys

SCANNED = ("src", "contrib", "external")
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".S")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def read_areas(root):
    """The (directory, target) pairs of ZELD_AREAS, in link order."""
    text = open(os.path.join(root, "CMakeLists.txt")).read()
    block = re.search(r"set\(ZELD_AREAS\s+(.*?)\)", text, re.S).group(1)
    words = [w for line in block.splitlines() for w in line.split("#")[0].split()]
    return list(zip(words[0::2], words[1::2]))


def read_deps(root, areas):
    """Each area's declared DEPS and PRIVATE_DEPS that name other areas."""
    names = {name for _, name in areas}
    deps = {}
    for directory, name in areas:
        path = os.path.join(root, directory, "CMakeLists.txt")
        deps[name] = set()
        if not os.path.exists(path):
            continue
        text = re.sub(r"#.*", "", open(path).read())
        call = re.search(r"zeld_area\(\s*%s\b(.*?)\)" % re.escape(name), text, re.S)
        if not call:
            continue
        kind = None
        for word in call.group(1).split():
            if word in ("DEPS", "PRIVATE_DEPS"):
                kind = word
            elif word.isupper():
                kind = None
            elif kind and word in names:
                deps[name].add(word)
    return deps


def closure(deps):
    """Everything an area reaches through its dependencies."""
    reach = {}

    def visit(name, seen):
        for dep in deps.get(name, ()):
            if dep not in seen:
                seen.add(dep)
                visit(dep, seen)
        return seen

    for name in deps:
        reach[name] = visit(name, set())
    return reach


def include_roots(root):
    roots = [os.path.join(root, "src")]
    for base in ("contrib", "external"):
        base_dir = os.path.join(root, base)
        if os.path.isdir(base_dir):
            for entry in sorted(os.listdir(base_dir)):
                include = os.path.join(base_dir, entry, "include")
                if os.path.isdir(include):
                    roots.append(include)
    return roots


def area_of(path, areas, root):
    """The area whose directory holds the file; the deepest one wins."""
    rel = os.path.relpath(path, root).replace(os.sep, "/")
    best = None
    for index, (directory, name) in enumerate(areas):
        if rel.startswith(directory + "/") and (best is None or len(directory) > len(areas[best][0])):
            best = index
    return best


def resolve(include, includer, roots):
    here = os.path.join(os.path.dirname(includer), include)
    if os.path.isfile(here):
        return os.path.normpath(here)
    for r in roots:
        candidate = os.path.join(r, include)
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return None


def check(root):
    areas = read_areas(root)
    reach = closure(read_deps(root, areas))
    roots = include_roots(root)
    problems = []
    for base in SCANNED:
        for dirpath, _, files in os.walk(os.path.join(root, base)):
            for f in sorted(files):
                if not f.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, root)
                own = area_of(path, areas, root)
                if own is None:
                    problems.append("%s: not inside any area of ZELD_AREAS" % rel)
                    continue
                own_name = areas[own][1]
                text = open(path, errors="replace").read()
                for match in INCLUDE.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    include = match.group(1)
                    target = resolve(include, path, roots)
                    if target is None:
                        problems.append('%s:%d: "%s" is no file of the tree' % (rel, line, include))
                        continue
                    other = area_of(target, areas, root)
                    if other is None:
                        problems.append('%s:%d: "%s" lies outside every area' % (rel, line, include))
                    elif other > own:
                        problems.append('%s:%d: "%s" belongs to %s, which comes after %s in the link order'
                                        % (rel, line, include, areas[other][1], own_name))
                    elif other != own and areas[other][1] not in reach[own_name]:
                        problems.append('%s:%d: "%s" belongs to %s, which is not among the dependencies of %s'
                                        % (rel, line, include, areas[other][1], own_name))
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
