#!/usr/bin/env python3
"""Fails when Tagmason's modules include each other in a cycle.

A module is a header and its source (src/<folder>/<name>.h and .cpp); an edge
is an #include "..." of another module's header. Prints the cycles found.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_graph(src):
    graph = {}
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            module = os.path.splitext(os.path.relpath(path, src))[0]
            edges = graph.setdefault(module, set())
            with open(path, encoding="utf-8") as f:
                for target in INCLUDE.findall(f.read()):
                    if os.path.exists(os.path.join(src, target)):
                        other = os.path.splitext(target)[0]
                        if other != module:
                            edges.add(other)
    return graph


def cycles(graph):
    """Strongly connected components of more than one module (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    graph = module_graph(sys.argv[1])
    found = cycles(graph)
    edges = sum(len(e) for e in graph.values())
    if found:
        for component in found:
            print("include cycle: " + " <-> ".join(component))
        return 1
    print(f"{len(graph)} modules, {edges} include edges, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
