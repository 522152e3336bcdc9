"""binora's modules import one another without a cycle, counting imports inside functions too:
the estimator calls the core and the backends, and nothing calls back into the estimator but
the estimators built on it (the scorecard, the selector)."""

import ast
from pathlib import Path

import binora

PACKAGE = Path(binora.__file__).parent


def imports_of(path):
    """The binora modules a file imports, anywhere in it."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.ImportFrom) and node.module:
            if node.module == "binora":
                found |= {f"binora.{alias.name}" for alias in node.names
                          if alias.name.startswith("_")}
            elif node.module.startswith("binora."):
                found.add(node.module)
        elif isinstance(node, ast.Import):
            found |= {alias.name for alias in node.names if alias.name.startswith("binora.")}
    return found


# Modules above TreeBinner: they fit one, as a user would.
BUILT_ON_THE_ESTIMATOR = {"binora.__init__", "binora._scorecard", "binora._selection"}


def test_no_import_cycle_and_only_the_package_root_imports_the_estimator():
    graph = {f"binora.{path.stem}": imports_of(path) for path in PACKAGE.glob("_*.py")}
    importers = sorted(name for name, targets in graph.items()
                       if "binora._binner" in targets and name not in BUILT_ON_THE_ESTIMATOR)
    assert importers == []
    state = {}  # module -> "visiting" or "done"

    def visit(name, trail):
        if state.get(name) == "done":
            return
        assert state.get(name) != "visiting", f"import cycle: {' -> '.join(trail + [name])}"
        state[name] = "visiting"
        for target in sorted(graph.get(name, ())):
            visit(target, trail + [name])
        state[name] = "done"

    for name in sorted(graph):
        visit(name, [])
