"""The mirvex package itself, on the real images: times in seconds and text, expect's match
and time, the fail patterns, time-outs in emulated time, Ctrl-C and threads during a run,
memory, symbols and registers by name, the power-on load's frames and latches, coverage, and
one-line errors for what it cannot do."""

import os
import pathlib
import re
import signal
import threading

import pytest

import mirvex

INT_PROMPT = " Enter the INT value\r\n"


def one_line(error):
    text = str(error.value)
    assert text and "\n" not in text and "\r" not in text, text
    return text


@pytest.mark.parametrize("given, cycles", [
    (1, 16_000_000), (0.5, 8_000_000), (0.001, 16_000), ("2s", 32_000_000), ("150ms", 2_400_000),
    ("63ns", 2), ("1ns", 1), ("16000c", 16_000), (" 5ms ", 80_000), (0, 0)])
def test_times_are_seconds_or_text_with_a_unit(given, cycles):
    assert mirvex.cycles(given) == cycles


@pytest.mark.parametrize("given, error", [
    ("2", ValueError), ("2 parsecs", ValueError), ("-1s", ValueError), (-1, ValueError),
    (float("nan"), ValueError), (1e12, ValueError), (True, TypeError), (None, TypeError)])
def test_a_bad_time_is_refused_in_one_line(given, error):
    with pytest.raises(error) as refused:
        mirvex.cycles(given)
    one_line(refused)


def test_expect_gives_the_match_and_the_time_its_last_byte_was_sent(mirvex_console):
    bench = mirvex_console
    sent_before = bench.report()["uart_tx_total"]  # the report counts from power-on
    bench.reply(b"\x04")
    first = bench.expect(re.compile(rb"the (INT) value"), timeout="2s")
    assert first.group(1) == b"INT" and first.text == b"the INT value"
    assert first.before == b" Enter "
    sent = bench.report()["uart_tx"]  # the first bytes, each with its time
    assert sent[sent_before + len(first.before) + len(first.text) - 1]["at"] == first.cycles
    assert first.cycles <= bench.cycles
    # Read past the match: the next expect of the same text waits for the next one.
    second = bench.expect_exact("0x", timeout="1s")
    assert second.before == "\r\n " and second.text == "0x"
    assert second.cycles > first.cycles
    with pytest.raises(mirvex.ExpectTimeout):
        bench.expect_exact("INT value", timeout="100ms")


def test_a_time_out_names_the_pattern_the_time_and_the_last_lines(mirvex_console):
    bench = mirvex_console
    bench.reply(b"\x04")
    bench.expect_exact(INT_PROMPT, timeout="2s")
    began = bench.cycles
    with pytest.raises(mirvex.ExpectTimeout) as timed_out:
        bench.expect("never\r\n(said)", timeout="2s")
    text = one_line(timed_out)
    assert bench.cycles - began == pytest.approx(mirvex.cycles("2s"), abs=mirvex.cycles("10ms"))
    assert "'never\\x0D\\x0A(said)'" in text
    assert "within 2s of emulated time" in text
    assert "Type" in text and "0x01F to 0xFFF" in text  # the output's last lines, escaped
    assert isinstance(timed_out.value, AssertionError)


def test_a_fail_pattern_ends_the_run_the_moment_it_comes(mirvex_console):
    bench = mirvex_console
    bench.fail_on("INT val+ue")
    sent_before = bench.report()["uart_tx_total"]
    bench.reply(b"\x04")
    with pytest.raises(mirvex.FailPatternSeen) as seen:
        bench.run_for("10s")
    text = one_line(seen)
    assert "'INT val+ue'" in text
    came = bench.report()["uart_tx"][sent_before + len(" Enter the INT value") - 1]["at"]
    assert came <= bench.cycles < came + mirvex.cycles("10ms")  # within a slice
    # It holds for expect and the other runs too, until cleared.
    bench.load_state(bench.save_state())
    bench.fail_on(b"0x01F", exact=True)
    with pytest.raises(mirvex.FailPatternSeen):
        bench.expect_exact("Type", timeout="1s")
    bench.clear_fail_patterns()
    bench.expect_exact("Type", timeout="1s")


def test_ctrl_c_stops_a_long_run_at_the_next_slice(mirvex_images):
    # The waits run instruction by instruction, so that the run is still going when the
    # signal comes: passed over, 1000 s of waiting take a few milliseconds.
    with mirvex.Bench(mirvex_images.console, delay_skip=False) as bench:
        bench.expect_exact("Type")
        ctrl_c_stops_a_long_run_at_the_next_slice(bench)


def ctrl_c_stops_a_long_run_at_the_next_slice(bench):
    began = bench.cycles
    # Python's own handler, even where the test runner was started with SIGINT ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            bench.run_for("1000s")  # some thirty seconds of wall time
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    assert began < bench.cycles < began + mirvex.cycles("100s")
    # The bench goes on from where it stopped.
    assert bench.run_for("1ms").reason == "time limit"


def test_a_run_lets_other_threads_run_and_refuses_them_the_bench(mirvex_console):
    bench = mirvex_console
    refusals = []
    running = threading.Event()

    def meanwhile():
        running.wait()
        while not refusals:
            try:
                bench.time
            except mirvex.Error as e:
                refusals.append(str(e))

    other = threading.Thread(target=meanwhile)
    other.start()
    running.set()
    bench.run_for("20s")  # most of a second of wall time, the GIL released
    other.join(timeout=30)
    assert refusals == ["the bench is running in another thread: one call at a time"]


def test_the_power_on_load_as_frames_latches_and_chip_fields(mirvex_power_on):
    bench = mirvex_power_on
    bench.run_to_idle()
    frames = bench.spi_frames
    assert [len(f.mosi) for f in frames] == [4] * 5
    assert all(f.start < f.end for f in frames)
    latches = bench.latches
    assert [latch.register for latch in latches] == [4, 3, 2, 1, 0]
    # The words went out most significant byte first.
    assert [int.from_bytes(f.mosi, "big") for f in frames] == [latch.word for latch in latches]
    assert latches[-1].fields == {"muxout": 4, "int": 585, "frac": 0}
    assert latches[0].fields == {"clock_divider_mode": "off", "clock_divider_value": 0}
    assert bench.chip["R2"]["fields"]["noise_mode"] == "low-noise"
    assert bench.report()["chip_latches_total"] == 5


def test_memory_symbols_and_registers_by_name(mirvex_console):
    bench = mirvex_console
    flag = bench.address_of("ucWaitForRX")
    assert bench.variable("ucWaitForRX") == 1 == bench.read(flag, 1)[0]
    bench.set_variable("ucWaitForRX", 0)
    assert bench.read(flag, 1) == b"\x00"
    bench.set_variable("ucWaitForRX", 1)
    assert bench.registers["pc"] == bench.register("pc") == bench.register(15)
    report = bench.report()
    by_name = {r["name"]: r["value"] for r in report["registers"] if r["block"] == "UART"}
    assert bench.peripheral("COMLSR") == by_name["COMLSR"] == bench.peripheral("UART.COMLSR")
    assert bench.peripheral("COMLSR") & 0x60 == 0x60  # the transmitter idle
    bench.set_peripheral("COMIEN", 0x00)
    assert bench.peripheral("COMIEN") == 0
    assert bench.pins["spi_cs"] is True and bench.pins["uart_txd"] is True


def test_an_interrupt_is_raised_at_its_time(mirvex_images):
    with mirvex.Bench(mirvex_images.power_on) as bench:
        bench.run_to_idle()
        start = bench.time
        bench.raise_irq(20, at=start + 0.002)  # no peripheral of the board drives it
        bench.run_until(start + 0.001)
        assert bench.peripheral("ISER0") >> 20 & 1 == 0
        bench.run_until(start + 0.003)
        assert bench.peripheral("ISER0") >> 20 & 1 == 1


def test_coverage_merges_into_a_tracefile(mirvex_images, tmp_path):
    merged = tmp_path / "merged.info"
    for _ in range(2):
        with mirvex.Bench(mirvex_images.power_on, coverage_file=merged) as bench:
            bench.run_to_idle()
    text = merged.read_text()
    assert "SF:" in text and "DA:" in text
    with mirvex.Bench(mirvex_images.power_on) as bench:
        with pytest.raises(mirvex.Error) as refused:
            bench.write_coverage(tmp_path / "none.info")
        one_line(refused)


def test_a_bench_without_the_delay_skip_runs_to_the_same_place(mirvex_images):
    """delay_skip=False runs the console's delays instruction by instruction: the same times,
    registers, output and report as the default, which moves past them."""
    seen = []
    for skip in (True, False):
        with mirvex.Bench(mirvex_images.console, delay_skip=skip) as bench:
            bench.run_until(0.3)  # inside the delay before the first receive
            inside = (bench.cycles, bench.registers)
            bench.reply(b"\x04")
            bench.expect_exact("INT")
            seen.append((inside, bench.cycles, bench.registers, bench.output,
                         bench.report()["time"]))
    assert seen[0] == seen[1]
    assert seen[0][4]["instructions_stepped_over"] == 0


def test_what_the_bench_cannot_do_is_one_line(mirvex_images, tmp_path):
    text_file = tmp_path / "notes.elf"
    text_file.write_text("not an image\n")
    refusals = [
        (mirvex.ImageError, lambda: mirvex.Bench(tmp_path / "missing.elf")),
        (mirvex.ImageError, lambda: mirvex.Bench(text_file)),
        (ValueError, lambda: mirvex.Bench(mirvex_images.power_on, timing="fast")),
        (ValueError, lambda: mirvex.Bench(mirvex_images.power_on, timing="instructions",
                                          flash_wait_states=2)),
        (ValueError, lambda: mirvex.Bench(mirvex_images.power_on, flash_wait_states=16)),
    ]
    for error, call in refusals:
        with pytest.raises(error) as refused:
            call()
        one_line(refused)

    console_state = tmp_path / "console.state"
    with mirvex.Bench(mirvex_images.console) as console:
        console.run_for("1ms")
        console_in_memory = console.save_state(console_state)
    with mirvex.Bench(mirvex_images.power_on, timing="instructions") as other:
        other_timing = other.save_state()
    garbage = tmp_path / "garbage.state"
    garbage.write_bytes(b"\x00\x01not a state")
    with mirvex.Bench(mirvex_images.power_on) as bench:
        refusals = [
            (mirvex.StateError, lambda: bench.load_state(garbage)),
            (mirvex.StateError, lambda: bench.load_state(console_state)),  # another image
            (mirvex.StateError, lambda: bench.load_state(console_in_memory)),
            (mirvex.StateError, lambda: bench.load_state(other_timing)),
            (mirvex.StateError, lambda: bench.load_state(tmp_path / "missing.state")),
            (mirvex.Error, lambda: bench.address_of("no_such_symbol\n")),
            (mirvex.Error, lambda: bench.run_to_symbol("no_such_function")),
            (mirvex.Error, lambda: bench.read(0x60000000, 4)),
            (ValueError, lambda: bench.read(-1, 4)),
            (ValueError, lambda: bench.read(0, 1 << 33)),
            (mirvex.Error, lambda: bench.read(0, 1 << 31)),
            (TypeError, lambda: bench.run_to_symbol(None)),
            (mirvex.Error, lambda: bench.variable("main")),  # a function, not a variable
            (mirvex.Error, lambda: bench.write(0x00000000, b"\x01")),  # flash
            (mirvex.Error, lambda: bench.raise_irq(32)),
            (KeyError, lambda: bench.register("r16")),
            (KeyError, lambda: bench.peripheral("NOPE\x1b")),
            (KeyError, lambda: bench.peripheral("GPCON")),  # three blocks have one
            (KeyError, lambda: bench.peripheral("SPITX")),  # write-only
            (KeyError, lambda: bench.set_peripheral("COMLSR", 0)),  # read-only
            (ValueError, lambda: bench.set_peripheral("COMIEN", 0x100)),
            (ValueError, lambda: bench.send("\u20ac")),
            (TypeError, lambda: bench.send(5)),
            (ValueError, lambda: bench.send_garbled(256)),
            (ValueError, lambda: bench.send_garbled(1, fault="late")),
            (ValueError, lambda: bench.expect_exact("", timeout="1ms")),
            (TypeError, lambda: bench.expect(42)),
        ]
        for error, call in refusals:
            with pytest.raises(error) as refused:
                call()
            assert "\x1b" not in one_line(refused)
        assert bench.run_for("1ms").reason == "time limit"  # nothing of that harmed it
    with pytest.raises(mirvex.Error) as closed:
        bench.run_for("1ms")
    assert one_line(closed) == "the bench is closed"


@pytest.mark.parametrize("timing, pause", [
    pytest.param("board", 0.707, marks=pytest.mark.mirvex_timing("board")),
    pytest.param("instructions", 0.404, marks=pytest.mark.mirvex_timing("instructions"))])
def test_the_timing_marker_sets_the_fixtures_timing(mirvex_console, mirvex_power_on, timing,
                                                    pause):
    assert mirvex_power_on.report()["core"]["timing"] == timing
    assert mirvex_console.report()["core"]["timing"] == timing
    # The firmware's delay before each receive, counted in the core's cycles or instructions;
    # the wait is seen at the first slice boundary after it began, at most 10 ms on.
    mirvex_console.reply(b"\x04")
    prompt = mirvex_console.expect_exact(" Type\r\n\r\n", timeout="1s")
    mirvex_console.wait_for_receive()
    assert pause <= mirvex_console.time - prompt.time < pause + 0.011


def test_the_docs_show_the_worked_example_as_it_is():
    root = pathlib.Path(__file__).resolve().parents[2]
    doc = (root / "docs" / "scripting.md").read_text()
    example = (root / "tests" / "scenarios" / "test_example.py").read_text()
    assert "```python\n" + example + "```\n" in doc
