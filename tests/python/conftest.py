"""Shared fixtures: every test runs against both modules."""

import importlib
import os
import sys

import pytest

from interface_table import F64, I64, MODULE_NAMES

_path = os.environ.get("MVX_MODULE_PATH")
if _path:
    sys.path.insert(0, os.path.abspath(_path))


@pytest.fixture(params=MODULE_NAMES, scope="session")
def mvx(request):
    """One of the two modules."""
    return importlib.import_module(request.param)


@pytest.fixture(scope="session")
def f64():
    return importlib.import_module(F64)


@pytest.fixture(scope="session")
def i64():
    return importlib.import_module(I64)
