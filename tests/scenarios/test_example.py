"""The worked example of docs/scripting.md, shown there whole: a MUXOUT reply out of range is
refused, asked again, and nothing reaches the chip; a good reply goes on to the INT prompt."""

import pytest

pytestmark = pytest.mark.mirvex_timing("board")


def test_muxout_out_of_range_is_asked_again(mirvex_console):
    bench = mirvex_console  # at the first prompt (MUXOUT), its receive waiting
    bench.fail_on("Read-back differs")  # would end any run or expect at once
    bench.reply(b"\x10")  # MUXOUT takes 0x00 to 0x0F
    refused = bench.expect_exact(" Out of range\r\n", timeout="1s")
    bench.expect(r"MUXOUT settings\r\n 0x00 to 0x0F\r\n", timeout="1s")
    assert bench.latches == []  # nothing went to the chip
    bench.reply(b"\x04")
    asked = bench.expect(r"Enter the (\w+) value", timeout="2s")
    assert asked.group(1) == "INT"
    print(f"refused at {refused.time:.6f} s, INT asked at {asked.time:.6f} s")
