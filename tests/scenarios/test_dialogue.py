"""A whole dialogue from a settings file that `zorvan template` wrote: the five words of the
last load hold the file's fields under its own names, the chip holds them, and the dumps show
the words written and read back, which match."""

import pytest

import mirvex
from dialogue import answer_all, dumped_words, last_load, settings_file, settings_fields

CASES = {
    # The power-on set but the MOD value, which the console's range does not take at 0.
    "template": {"mod": 5},
    # Every register changed, choices among them (a mode field's third choice too).
    "changed": {"muxout": 6, "int": 600, "frac": 100, "phase": 2, "noise_mode": "low-spur",
                "cycle_slip_reduction": "enable", "charge_pump_current": 7, "prescaler": "8/9",
                "r_counter": 3, "mod": 125, "lock_detect_precision": "10ns",
                "power_down": "enable", "clock_divider_mode": "resync-timer",
                "clock_divider_value": 150},
}


@pytest.mark.parametrize("changes", CASES.values(), ids=CASES.keys())
def test_a_settings_file_programs_the_chip_through_the_whole_dialogue(
        mirvex_console, zorvan, tmp_path, changes):
    path = settings_file(zorvan, tmp_path, changes)
    wanted = settings_fields(path)
    assert all(wanted[name] == value for name, value in changes.items())

    done = answer_all(mirvex_console, mirvex.dialogue_replies(path))

    latched = last_load(mirvex_console)
    assert sorted(latched) == [0, 1, 2, 3, 4]
    fields = {name: value for latch in latched.values() for name, value in latch.fields.items()}
    assert fields == wanted
    assert mirvex_console.chip == {
        f"R{r}": {"word": latch.word, "fields": latch.fields} for r, latch in latched.items()}
    # The words written, then those read back, in register order.
    written = [(r, latched[r].word) for r in range(5)]
    assert dumped_words(done.before) == written + written
    assert done.time <= mirvex_console.time


def test_the_dialogue_starts_over_after_the_read_back(mirvex_console, zorvan, tmp_path):
    path = settings_file(zorvan, tmp_path, {"mod": 5})
    answer_all(mirvex_console, mirvex.dialogue_replies(path))
    again = mirvex_console.expect_exact(" MUXOUT settings\r\n", timeout="1s")
    assert "Zorvan console: settings for R0 to R4" in again.before
