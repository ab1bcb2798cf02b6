"""The pytest plugin: register it in a conftest.py with

    pytest_plugins = ["mirvex.pytest_plugin"]

Fixtures:
  mirvex_power_on  a Bench of the power-on image (ZorvanTest.elf) at power-on
  mirvex_console   a Bench of the console image (ZorvanConsole.elf) at its first prompt, its
                   receive waiting for the reply: the boot runs once per test session (per
                   worker with -n), its state is saved once and loaded for each test
  mirvex_images    the images' paths, as the options give them

Options: --mirvex-image PATH (the power-on image), --mirvex-console-image PATH, or
--mirvex-firmware-dir DIR holding both; the default is build/firmware of the working folder.
Marker: @pytest.mark.mirvex_timing("instructions", flash_wait_states=0) runs a test's
fixtures under that timing (board timing otherwise).
"""

from __future__ import annotations

import os
from dataclasses import dataclass

import pytest

import mirvex

# The first prompt's last words, as the console image sends them.
FIRST_PROMPT = " MUXOUT settings\r\n 0x00 to 0x0F\r\n Type\r\n\r\n"


@dataclass(frozen=True)
class Images:
    power_on: str
    console: str


def pytest_addoption(parser):
    group = parser.getgroup("mirvex", "the Mirvex bench")
    group.addoption("--mirvex-firmware-dir", default=None, metavar="DIR",
                    help="folder of ZorvanTest.elf and ZorvanConsole.elf (default: build/firmware)")
    group.addoption("--mirvex-image", default=None, metavar="PATH",
                    help="the power-on image (default: ZorvanTest.elf of the firmware folder)")
    group.addoption("--mirvex-console-image", default=None, metavar="PATH",
                    help="the console image (default: ZorvanConsole.elf of the firmware folder)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "mirvex_timing(timing, flash_wait_states=0): the timing the test's benches "
        "run under (\"board\" or \"instructions\")")


@pytest.fixture(scope="session")
def mirvex_images(request) -> Images:
    option = request.config.getoption
    folder = option("--mirvex-firmware-dir") or os.path.join("build", "firmware")
    return Images(option("--mirvex-image") or os.path.join(folder, "ZorvanTest.elf"),
                  option("--mirvex-console-image") or os.path.join(folder, "ZorvanConsole.elf"))


def _timing(request) -> dict:
    marker = request.node.get_closest_marker("mirvex_timing")
    if marker is None:
        return {"timing": "board", "flash_wait_states": 0}
    if len(marker.args) > 1 or set(marker.kwargs) - {"flash_wait_states"}:
        raise pytest.UsageError("mirvex_timing takes a timing and flash_wait_states= only")
    return {"timing": marker.args[0] if marker.args else "board",
            "flash_wait_states": marker.kwargs.get("flash_wait_states", 0)}


@pytest.fixture(scope="session")
def _mirvex_console_benches(mirvex_images):
    """One console bench per timing, booted to the first prompt once, with its state."""
    booted = {}

    def get(timing: dict, renew: bool = False):
        key = (timing["timing"], timing["flash_wait_states"])
        if renew:
            booted[key][0].close()
            booted[key] = (mirvex.Bench(mirvex_images.console, **timing), booted[key][1])
        if key not in booted:
            bench = mirvex.Bench(mirvex_images.console, **timing)
            bench.expect_exact(FIRST_PROMPT, timeout="1s")
            bench.wait_for_receive(timeout="2s")
            booted[key] = (bench, bench.save_state())
        return booted[key]

    yield get
    for bench, _ in booted.values():
        bench.close()


@pytest.fixture
def mirvex_power_on(request, mirvex_images):
    """The power-on image at power-on, closed after the test."""
    with mirvex.Bench(mirvex_images.power_on, **_timing(request)) as bench:
        yield bench


@pytest.fixture
def mirvex_console(request, _mirvex_console_benches):
    """The console image waiting for the reply to its first prompt (muxout); its output
    starts empty there. Every test gets the same state back, loaded in microseconds."""
    bench, state = _mirvex_console_benches(_timing(request))
    bench.clear_fail_patterns()
    bench.load_state(state)
    yield bench
    if bench.closed or bench.raises_asked:
        # Closed, or interrupts to come at times the next test would reach: a new bench.
        _mirvex_console_benches(_timing(request), renew=True)

