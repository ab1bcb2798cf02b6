"""The scenario tests: the real images on the bench, driven through the mirvex package and its
pytest plugin. Run by make test through CTest, or by hand:

    PYTHONPATH=build/python python3 -m pytest tests/scenarios
"""

import os
import pathlib
import tempfile

import pytest

pytest_plugins = ["mirvex.pytest_plugin"]


def pytest_addoption(parser):
    parser.addoption("--scenario-test-images", default=None, metavar="DIR",
                     help="the bench tests' small images (fault.elf); default: "
                     "build/host/tests/bench/images")
    parser.addoption("--scenario-zorvan", default=None, metavar="PATH",
                     help="the zorvan tool (default: build/bin/zorvan)")


@pytest.fixture(scope="session")
def test_images(request):
    """The folder of the bench tests' small images."""
    return request.config.getoption("--scenario-test-images") or os.path.join(
        "build", "host", "tests", "bench", "images")


@pytest.fixture(scope="session")
def zorvan(request):
    """The operator's tool, for the settings files it writes."""
    return request.config.getoption("--scenario-zorvan") or os.path.join("build", "bin", "zorvan")


@pytest.fixture
def tmp_path():
    """A folder under TMPDIR for one test, removed after it (pytest's own keeps the last runs')."""
    with tempfile.TemporaryDirectory(prefix="mirvex-scenario-") as folder:
        yield pathlib.Path(folder)
