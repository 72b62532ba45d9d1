#!/usr/bin/env python3
"""Checks that every quoted include in src/, contrib/ and external/ keeps to the
link order: a file may include its own area, and an area before it that its
area depends on (directly or through a dependency's DEPS).

With --prefixes it checks instead that each first directory of an include
path ("net/" in "net/buffer.h") names one directory of the tree, whichever
include root finds it, but for those listed in scripts/include_prefixes.txt.

With --cycles it checks instead that no include cycle joins two modules but
those listed in scripts/include_cycles.txt. A module is a directory's files
of one stem (x.h, x.cpp, x.inl), with the parts of a split header joined to
it: y_part.h or y_part.inl that includes y's header belongs to y. Split
sources (y_part.cpp) stay modules of their own, which nothing includes.

Usage: check_includes.py [--prefixes | --cycles] [repository root]
Prints one line per offending include or cycle and exits 1 if there is any.
"""
import os
import re
import sys

SCANNED = ("src", "contrib", "external")
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".S")
HEADER_SUFFIXES = (".h", ".hpp", ".inl")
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


def sources(root):
    for base in SCANNED:
        for dirpath, _, files in os.walk(os.path.join(root, base)):
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    yield os.path.join(dirpath, f)


def module_namer(includes, root):
    """Maps a file to its module, the repository path of the stem it joins."""
    stems = {}
    for path in includes:
        directory, name = os.path.relpath(path, root).replace(os.sep, "/").rsplit("/", 1)
        stems.setdefault(directory, set()).add(name.split(".", 1)[0])

    def stem_of(path):
        directory, name = os.path.relpath(path, root).replace(os.sep, "/").rsplit("/", 1)
        return directory, name.split(".", 1)[0]

    def module(path):
        directory, stem = stem_of(path)
        if path.endswith(HEADER_SUFFIXES):
            included = {stem_of(t) for t in includes.get(path, ())}
            cut = stem.rfind("_")
            while cut > 0:
                base = stem[:cut]
                if base in stems.get(directory, ()) and (directory, base) in included:
                    return module(os.path.join(root, directory, base))
                cut = stem.rfind("_", 0, cut)
        return directory + "/" + stem

    return module


def module_cycles(root):
    """Each set of modules that reach one another through includes, sorted."""
    roots = include_roots(root)
    includes = {}
    for path in map(os.path.normpath, sources(root)):
        found = (resolve(i, path, roots) for i in INCLUDE.findall(open(path, errors="replace").read()))
        includes[path] = [os.path.normpath(t) for t in found if t is not None]
    module = module_namer(includes, root)
    edges = {}
    for path, targets in includes.items():
        own = module(path)
        for target in targets:
            if module(target) != own:
                edges.setdefault(own, set()).add(module(target))
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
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
                    cycles.append(tuple(sorted(component)))
    return sorted(cycles)


def read_known(root, name):
    """A list of known exceptions: one a line, its words, then '#' and the reason."""
    allowed = {}
    path = os.path.join(root, "scripts", name)
    if os.path.exists(path):
        for number, line in enumerate(open(path), 1):
            body, _, reason = line.partition("#")
            if body.split():
                allowed[tuple(sorted(body.split()))] = (number, reason.strip())
    return allowed


def check_prefixes(root):
    roots = include_roots(root)
    found = {}
    for path in sources(root):
        for include in INCLUDE.findall(open(path, errors="replace").read()):
            if "/" not in include or os.path.isfile(os.path.join(os.path.dirname(path), include)):
                continue
            for r in roots:
                if os.path.isfile(os.path.join(r, include)):
                    prefix = include.split("/", 1)[0]
                    found.setdefault(prefix, set()).add(os.path.relpath(os.path.join(r, prefix), root))
                    break
    allowed = read_known(root, "include_prefixes.txt")
    problems = []
    for prefix, dirs in sorted(found.items()):
        if len(dirs) > 1 and (prefix,) not in allowed:
            problems.append('include prefix "%s/" names %s' % (prefix, " and ".join(sorted(dirs))))
    for (prefix, *rest), (number, reason) in sorted(allowed.items(), key=lambda item: item[1][0]):
        if rest or len(found.get(prefix, ())) < 2:
            problems.append("scripts/include_prefixes.txt:%d: %s names one directory now: remove it"
                            % (number, " ".join([prefix] + rest)))
        elif not reason:
            problems.append("scripts/include_prefixes.txt:%d: the known prefix needs its reason" % number)
    return problems


def check_cycles(root):
    allowed = read_known(root, "include_cycles.txt")
    problems = []
    found = module_cycles(root)
    for cycle in found:
        if cycle not in allowed:
            problems.append("include cycle between modules: %s" % " ".join(cycle))
    for cycle, (number, reason) in sorted(allowed.items(), key=lambda item: item[1][0]):
        if cycle not in found:
            problems.append("scripts/include_cycles.txt:%d: %s is no longer a cycle: remove it"
                            % (number, " ".join(cycle)))
        elif not reason:
            problems.append("scripts/include_cycles.txt:%d: the known cycle needs its reason" % number)
    return problems


def main():
    args = sys.argv[1:]
    mode = next((a for a in args if a in ("--cycles", "--prefixes")), None)
    args = [a for a in args if a != mode]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    problems = {"--cycles": check_cycles, "--prefixes": check_prefixes}.get(mode, check)(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
