"""A firmware fault as a run's stop: the small test image reads unmapped memory in a chain of
calls; its HardFault handler spins (halted in handler) or, built to fault there too, locks the
core up. The stop names the fault and its place; the verdict is a failure."""

import os

import pytest

import mirvex

FAULTS = {
    "fault": ("halted in handler", "bus fault: read of unmapped address 0x30000000", "inner"),
    "fault_lockup": ("lockup", "lockup: bus fault: read of unmapped address 0x30000004",
                     "hardfault"),
}


@pytest.mark.parametrize("image", FAULTS)
def test_a_fault_is_the_stop_reason_with_its_cause(test_images, image):
    reason, what, function = FAULTS[image]
    with mirvex.Bench(os.path.join(test_images, image + ".elf")) as bench:
        stop = bench.run_to_idle(limit="1s")
        assert stop.reason == reason
        assert stop.faulted
        assert stop.time < 0.001  # at once, not at the limit
        assert stop.fault["cause"]["what"].startswith(what)
        assert stop.fault["cause"]["function"] == function
        assert stop.fault["cause"]["source"]["file"] == "tests/bench/images/fault.S"
        assert bench.stop == stop
        assert stop.where == bench.report()["stop"]["where"] == f"hardfault at 0x{stop.pc:08X}"
        status, text = bench.verdict
        assert status == 1 and text


def test_a_run_that_settles_has_no_fault(mirvex_power_on):
    stop = mirvex_power_on.run_to_idle()
    assert stop.reason == "idle"
    assert not stop.faulted and stop.fault is None
    assert mirvex_power_on.verdict[0] == 0


def test_an_expect_cut_short_by_a_lockup_says_so(test_images):
    with mirvex.Bench(os.path.join(test_images, "fault_lockup.elf")) as bench:
        with pytest.raises(mirvex.ExpectTimeout) as timed_out:
            bench.expect_exact("never", timeout="1s")
        assert "; stopped: lockup)" in str(timed_out.value)
        assert bench.time < 0.001
