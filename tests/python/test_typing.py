"""The type stubs agree with Binora and binora, and the examples and stubs type-check."""

import ast
import importlib.util
import inspect
import re
import types
import subprocess
import sys
import typing
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")

import Binora
import binora

ROOT = Path(__file__).resolve().parents[2]
NO_DEFAULT = object()
SIGNATURE = re.compile(r"^(\w+)\((.*)\) -> (\S+)$")


def installed_stubs():
    """The stub files the installation put beside the module and in the stub-only package."""
    beside = Path(Binora.__file__).with_name("Binora.pyi")
    package = Path(Binora.__file__).with_name("Binora-stubs") / "__init__.pyi"
    return [beside, package]


def runtime_signature(member):
    """(name, default text or None, annotation) per parameter after self, and the return
    annotation, read from the signature line pybind11 writes into the docstring."""
    name, params, returns = SIGNATURE.match(member.__doc__.strip().splitlines()[0]).groups()
    parameters = []
    for text in params.split(", ")[1:]:
        head, _, default = text.partition(" = ")
        parameter, _, annotation = head.partition(": ")
        parameters.append((parameter, default or None, annotation))
    return parameters, returns


def stub_module(path):
    """The stub run as Python: its classes then answer inspect.signature with inheritance and
    defaults resolved."""
    module = types.ModuleType(f"{path.stem}_stub")
    exec(compile(path.read_text(), str(path), "exec"), module.__dict__)
    return module


def prediction_dtype(cls):
    """The dtype a stub class binds its generic base's type parameter to."""
    for klass in cls.__mro__:
        for base in getattr(klass, "__orig_bases__", ()):
            arguments = typing.get_args(base)
            if arguments and isinstance(arguments[0], type):
                return arguments[0].__name__
    raise AssertionError(f"{cls.__name__} binds no prediction dtype")


PUBLIC = [name for name in vars(Binora) if not name.startswith("_")]


def test_stubs_are_installed_and_identical():
    beside, package = installed_stubs()
    assert beside.read_text() == package.read_text()


def test_stub_classes_are_the_module_classes():
    stub = stub_module(installed_stubs()[0])
    defined = [name for name, value in vars(stub).items()
               if isinstance(value, type) and value.__module__ == stub.__name__]
    assert [name for name in defined if not name.startswith("_")] == PUBLIC


@pytest.mark.parametrize("class_name", PUBLIC)
def test_stub_members_match_the_module_signatures(class_name):
    stub = getattr(stub_module(installed_stubs()[0]), class_name)
    cls = getattr(Binora, class_name)
    members = {name for name in vars(cls) if not name.startswith("_")} | {"__init__"}
    assert {name for name in members if hasattr(stub, name)} == members
    assert "int" in str(typing.get_type_hints(stub.numLeaves.fget)["return"])
    for member_name in sorted(members - {"numLeaves"}):
        parameters, returns = runtime_signature(getattr(cls, member_name))
        signature = inspect.signature(getattr(stub, member_name))
        arguments = list(signature.parameters.values())[1:]
        assert [a.name for a in arguments] == [p for p, _, _ in parameters], member_name
        for argument, (name, default, annotation) in zip(arguments, parameters):
            expected = NO_DEFAULT if default is None else ast.literal_eval(default)
            given = NO_DEFAULT if argument.default is inspect.Parameter.empty else argument.default
            assert given == expected, (member_name, name)
            # Arrays are typed as what converts to them, and a generic object more narrowly.
            if not annotation.startswith("numpy") and annotation != "object":
                assert annotation in str(argument.annotation), (member_name, name)
        # A returned array's dtype, or the plain return type, appears in the stub's annotation.
        stub_returns = str(signature.return_annotation).replace("~_Prediction",
                                                                 prediction_dtype(stub))
        dtype = returns.removeprefix("numpy.ndarray[numpy.").removesuffix("]")
        assert dtype in stub_returns, member_name


@pytest.mark.parametrize("class_name", ["TreeBinner", "Scorecard", "IVSelector"])
def test_binora_stub_matches_the_package(class_name):
    stub = stub_module(Path(binora.__file__).with_name("__init__.pyi"))
    assert stub.__all__ == binora.__all__
    assert issubclass(stub.DegenerateColumnWarning, UserWarning)
    ours_cls, stub_cls = getattr(binora, class_name), getattr(stub, class_name)
    public = {name for name in vars(ours_cls) if not name.startswith("_")} | {"__init__"}
    declared = {name for name in vars(stub_cls) if name == "__init__"
                or not name.startswith("_")}
    assert declared - set(stub_cls.__annotations__) == public
    for name in sorted(public):
        ours = inspect.signature(getattr(ours_cls, name))
        theirs = inspect.signature(getattr(stub_cls, name))
        # A stub writes "..." for a default that is no plain value (a sentinel).
        assert [(p.name, p.kind, p.default) for p in theirs.parameters.values()] == \
            [(p.name, p.kind, ... if theirs.parameters.get(p.name, p).default is ... else
              p.default) for p in ours.parameters.values()], name


@pytest.mark.parametrize("class_name", ["TreeBinner", "Scorecard", "IVSelector"])
def test_binora_stub_attributes_exist_after_fit(class_name):
    stub = stub_module(Path(binora.__file__).with_name("__init__.pyi"))
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"amount": rng.normal(size=200), "region": rng.choice(["n", "s"], 200)})
    fitted = getattr(binora, class_name)().fit(X, (X["amount"] > 0).astype(int))
    annotations = getattr(stub, class_name).__annotations__
    missing = [name for name in annotations if not hasattr(fitted, name)]
    assert missing == []


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_binora_examples_and_stubs_type_check():
    # binora's package holds its stub, which mypy reads in place of __init__.py.
    paths = ["binora", "examples", "src/python/stubs/Binora.pyi"]
    result = subprocess.run([sys.executable, "-m", "mypy", *paths], cwd=ROOT,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
