"""Shared fixtures: every test runs against both modules."""

import importlib
import os
import sys

import pytest

_path = os.environ.get("MVX_MODULE_PATH")
if _path:
    sys.path.insert(0, os.path.abspath(_path))

MODULE_NAMES = ("mvx_dim4_sig0_float64", "mvx_dim10_sig0_int64")


@pytest.fixture(params=MODULE_NAMES, scope="session")
def mvx(request):
    """One of the two modules."""
    return importlib.import_module(request.param)


@pytest.fixture(scope="session")
def f64():
    return importlib.import_module("mvx_dim4_sig0_float64")


@pytest.fixture(scope="session")
def i64():
    return importlib.import_module("mvx_dim10_sig0_int64")
