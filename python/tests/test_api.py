"""What help() and an editor see: a docstring for every name, and type stubs beside the module
that name exactly what it holds."""

import ast
import inspect
import os

import aoc


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_tree():
    path = os.path.join(os.path.dirname(aoc.__file__), "aoc.pyi")
    with open(path, encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_names(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return public(names)


def described(item):
    """True when the docstring says more than the signature pybind11 writes on its first line."""
    lines = (inspect.getdoc(item) or "").splitlines()
    if lines and lines[0].startswith(getattr(item, "__name__", "?") + "("):
        lines = lines[1:]
    return any(line.strip() for line in lines)


def test_every_name_has_a_docstring():
    assert described(aoc)
    for name in public(dir(aoc)) - {"STYLES"}:
        item = getattr(aoc, name)
        assert described(item), name
        if inspect.isclass(item) and not issubclass(item, BaseException):
            for member in public(vars(item)):
                assert described(getattr(item, member)), f"{name}.{member}"


def test_the_stubs_name_what_the_module_holds():
    tree = stub_tree()
    assert stub_names(tree.body) == public(dir(aoc))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for name, node in classes.items():
        item = getattr(aoc, name)
        if issubclass(item, BaseException):
            assert [b.id for b in node.bases] == [b.__name__ for b in item.__bases__], name
            continue
        assert stub_names(node.body) == public(vars(item)) - {"__init__"}, name


def test_the_exception_tree():
    for cls in (aoc.SessionFileError, aoc.LutFileError, aoc.DeviceError, aoc.MeterError, aoc.Cancelled):
        assert issubclass(cls, aoc.Error) and cls.__module__ == "aoc"
    assert issubclass(aoc.SessionFileError, ValueError)
    assert not issubclass(aoc.DeviceError, ValueError)
