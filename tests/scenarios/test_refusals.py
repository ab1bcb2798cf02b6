"""A reply the console refuses: a raw value outside the range its prompt states, or a byte
that is none of a choice field's; the console says so, asks the same prompt again, and
latches nothing. And what a prompt must not take as its reply: a break, a byte with a framing
or a parity error."""

import pytest

from dialogue import PROMPT_END, REPLY_TIMEOUT

# A register's first prompt comes with its header, again too.
MUXOUT = " R0 Settings\r\n\r\n MUXOUT settings\r\n 0x00 to 0x0F\r\n Type\r\n\r\n"
INT = " Enter the INT value\r\n 0x01F to 0xFFF\r\n Type\r\n\r\n"
NOISE_MODE = " R2 Settings\r\n\r\n NOISE MODE\r\n 0x00 for Low noise mode\r\n 0x01 for Low spur mode\r\n Type\r\n\r\n"
MOD = " MOD value\r\n 0x002 to 0xFFF\r\n Type\r\n\r\n\r\n"
CLOCK_DIV_MODE_START = " R4 Settings\r\n\r\n CLOCK DIV MODE\r\n"

OUT_OF_RANGE = " Out of range\r\n\r\n"
NOT_A_CHOICE = " Not one of the choices\r\n\r\n"

# The replies that reach each prompt from the first: muxout, int, frac, phase, noise mode,
# cycle slip reduction, charge pump current, prescaler, R-divider, R-doubler, R-counter.
TO_INT = [b"\x04"]
TO_NOISE_MODE = TO_INT + [b"\x02\x49", b"\x00\x00", b"\x00\x01"]
TO_MOD = TO_NOISE_MODE + [b"\x00", b"\x00", b"\x03", b"\x00", b"\x00", b"\x00", b"\x01"]
TO_CLOCK_DIV_MODE = TO_MOD + [b"\x00\x05"] + [b"\x00", b"\x01", b"\x01", b"\x00", b"\x00", b"\x00"]

REFUSALS = {
    "muxout above 0x0F": ([], MUXOUT, b"\x10", OUT_OF_RANGE, b"\x0F"),
    "int below 0x01F": (TO_INT, INT, b"\x00\x1E", OUT_OF_RANGE, b"\x00\x1F"),
    "mod below 0x002": (TO_MOD, MOD, b"\x00\x01", OUT_OF_RANGE, b"\x00\x02"),
    "noise mode 0x02": (TO_NOISE_MODE, NOISE_MODE, b"\x02", NOT_A_CHOICE, b"\x01"),
    "noise mode 0xFF": (TO_NOISE_MODE, NOISE_MODE, b"\xFF", NOT_A_CHOICE, b"\x00"),
    # Between the mode field's choices 0x01 and 0x10.
    "clock divider mode 0x02": (TO_CLOCK_DIV_MODE, CLOCK_DIV_MODE_START, b"\x02", NOT_A_CHOICE,
                                b"\x10"),
}


def reach(bench, replies):
    """Answers the prompts before the one a case is about."""
    for reply in replies:
        bench.reply(reply, timeout=REPLY_TIMEOUT)
        bench.expect_exact(PROMPT_END, timeout=REPLY_TIMEOUT)


@pytest.mark.parametrize("before, prompt, bad, refusal, good", REFUSALS.values(),
                         ids=REFUSALS.keys())
def test_a_refused_reply_is_asked_again_with_nothing_latched(mirvex_console, before, prompt, bad,
                                                             refusal, good):
    chip_before = mirvex_console.chip
    reach(mirvex_console, before)
    mirvex_console.reply(bad)
    # The refusal, then the same prompt from its start, and nothing but line ends between.
    refused = mirvex_console.expect_exact(refusal, timeout="1s")
    assert refused.before.strip() == ""
    again = mirvex_console.expect_exact(prompt, timeout="1s")
    assert again.before.strip() == ""
    mirvex_console.reply(good)
    mirvex_console.expect_exact(PROMPT_END, timeout=REPLY_TIMEOUT)
    assert mirvex_console.latches == []
    assert mirvex_console.spi_frames == []
    assert mirvex_console.chip == chip_before


LINE_FAULTS = {
    "break": (lambda bench: bench.send_break(), 0x00),
    "framing": (lambda bench: bench.send_garbled(0x05, "framing"), 0x05),
    "parity": (lambda bench: bench.send_garbled(0x05, fault="parity"), 0x05),
}


@pytest.mark.parametrize("name", LINE_FAULTS)
def test_a_broken_byte_at_a_prompt_is_no_reply(mirvex_console, name):
    send, lands_as = LINE_FAULTS[name]
    send(mirvex_console)
    # Dropped by the UART handler: nothing said, the receive still waits for its reply.
    mirvex_console.run_for("1s")
    assert mirvex_console.output == b""
    assert mirvex_console.variable("ucWaitForRX") == 1
    mirvex_console.send(b"\x04")  # the receive waits already: the byte lands at once
    mirvex_console.expect_exact(INT, timeout=REPLY_TIMEOUT)
    received = [(b["byte"], b["line_error"]) for b in mirvex_console.report()["uart_rx"]]
    assert received == [(lands_as, name), (0x04, None)]


def test_a_modem_change_at_a_prompt_leaves_it_waiting(mirvex_console):
    mirvex_console.set_modem(cts=True, dcd=True)
    mirvex_console.run_for("500ms")
    assert mirvex_console.output == b""
    assert mirvex_console.peripheral("COMMSR") & 0xF0 == 0x90
    mirvex_console.reply(b"\x04")
    mirvex_console.expect_exact(INT, timeout=REPLY_TIMEOUT)
