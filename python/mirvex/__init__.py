"""The Mirvex bench from Python: the real firmware image on the emulated board, run a slice
at a time, its UART talked to and its output expected, its SPI frames, chip, core and memory
looked at, its board states saved and loaded.

Every time is emulated time: a number of seconds, or text with a unit as the bench's command
line takes it ("2s", "150ms", "40us", "16000c" for cycles of the 16 MHz core). A wait that
runs out of emulated time fails the same way on any machine, and at once in wall time when
the text never comes.

    import mirvex

    with mirvex.Bench("build/firmware/ZorvanConsole.elf") as bench:
        bench.expect_exact(" MUXOUT settings", timeout="1s")
        bench.reply(b"\\x04")
        bench.expect(r"INT value", timeout="2s")

Errors are exceptions with a one-line message: mirvex.Error (what the bench cannot do) and
its kinds ImageError, StateError, ExpectTimeout and FailPatternSeen (these two are also
AssertionErrors, so that a test reports them as failures); ValueError and TypeError for bad
arguments, KeyError for an unknown register.
"""

from __future__ import annotations

import json
import math
import os
import re
from dataclasses import dataclass, field
from typing import Optional, Union

from . import _mirvex
from ._mirvex import Error, ExpectTimeout, FailPatternSeen, ImageError, State, StateError

__all__ = [
    "Bench",
    "CORE_HZ",
    "Error",
    "Expected",
    "ExpectTimeout",
    "FailPatternSeen",
    "ImageError",
    "Latch",
    "SpiFrame",
    "State",
    "StateError",
    "Stop",
    "cycles",
    "dialogue_replies",
    "format_time",
]

CORE_HZ = _mirvex.core_hz()
"""The core's clock: cycles per second of emulated time."""

Time = Union[int, float, str]
Pattern = Union[str, bytes, "re.Pattern[str]", "re.Pattern[bytes]"]

# The console image's receive flag: 1 while a receive waits for a byte.
_RECEIVE_FLAG = "ucWaitForRX"
_CORE_REGISTERS = [f"r{i}" for i in range(13)] + ["sp", "lr", "pc"]
_PINS = ["spi_sclk", "spi_mosi", "spi_miso", "spi_cs", "uart_rxd", "uart_txd"]
_MODEM_BITS = {"cts": 0x10, "dsr": 0x20, "ri": 0x40, "dcd": 0x80}
# Stops where the report shows the core's state (the fault, the stacked frame, the chain).
_FAULT_STOPS = {"halted in handler", "lockup", "bkpt instruction"}


def cycles(time: Time) -> int:
    """The cycles of an emulated time: seconds (int or float) or text with a unit ("2s",
    "150ms", "16000c"), rounded up to whole cycles."""
    if isinstance(time, bool) or not isinstance(time, (int, float, str)):
        raise TypeError(f"a time is seconds or text such as '2s', not {type(time).__name__}")
    if isinstance(time, str):
        return _mirvex.parse_time(time.strip())
    if not math.isfinite(time) or time < 0:
        raise ValueError(f"{time!r}: a time is a finite number of seconds, 0 or more")
    exact = time * CORE_HZ
    whole = round(exact)
    count = whole if abs(exact - whole) < 1e-6 else math.ceil(exact)
    if count > _mirvex.max_cycles():
        raise ValueError(f"{time!r} s: longer than the bench's longest time")
    return count


def format_time(cycle_count: int) -> str:
    """Cycles as the bench shows a time: "15.0625 us", "12.3456250 ms"."""
    return _mirvex.format_time(cycle_count)


def dialogue_replies(settings_path: Union[str, os.PathLike]) -> list[tuple[str, bytes]]:
    """The console's twenty field prompts' replies for a settings file (as `zorvan template`
    writes one), in the prompts' order: (field name, reply bytes). ValueError names the first
    problem of a file the console would refuse."""
    return _mirvex.dialogue_replies(os.fspath(settings_path))


class Stop:
    """Why a run stopped: `reason` as the report names it ("time limit", "idle",
    "breakpoint", "stop requested", "halted in handler", "lockup", "bkpt instruction"),
    when, and where the core stood (`pc`, and `where`: "main at 0x0000038E"). `fault` is the
    report's core state (registers, the stacked frame, the cause, the call chain) when the run
    ended in a fault, else None."""

    __slots__ = ("reason", "cycles", "pc", "fault", "_symbol_at")

    def __init__(self, reason: str, cycles: int, pc: int, fault: Optional[dict], symbol_at):
        self.reason, self.cycles, self.pc, self.fault = reason, cycles, pc, fault
        self._symbol_at = symbol_at

    @property
    def where(self) -> str:
        """The function the core stood in, and the address (named on asking: the lookup
        costs more than a short run)."""
        name = self._symbol_at(self.pc)
        return f"{name} at 0x{self.pc:08X}" if name else f"0x{self.pc:08X}"

    @property
    def time(self) -> float:
        """Seconds of emulated time."""
        return self.cycles / CORE_HZ

    @property
    def faulted(self) -> bool:
        """The firmware halted in a fault handler or locked the core up."""
        return self.reason in ("halted in handler", "lockup")

    def __eq__(self, other) -> bool:
        if not isinstance(other, Stop):
            return NotImplemented
        return (self.reason, self.cycles, self.pc, self.fault) == (
            other.reason, other.cycles, other.pc, other.fault)

    def __repr__(self) -> str:
        return f"Stop(reason={self.reason!r}, time={format_time(self.cycles)!r}, pc=0x{self.pc:08X})"


@dataclass(frozen=True)
class Expected:
    """What an expect found: `text` (str for a str pattern, else bytes), the re.Match of a
    regular expression (None for expect_exact), the output between the previous match and
    this one, and the emulated time the match's last byte was sent."""

    text: Union[str, bytes]
    match: Optional[re.Match]
    before: Union[str, bytes]
    cycles: int

    @property
    def time(self) -> float:
        """Seconds of emulated time."""
        return self.cycles / CORE_HZ

    def group(self, *which):
        """The match's groups, as re.Match.group gives them."""
        if self.match is None:
            if which in ((), (0,)):
                return self.text
            raise IndexError("expect_exact has no groups")
        return self.match.group(*which)


@dataclass(frozen=True)
class SpiFrame:
    """One SPI frame: chip select low to high, the bytes both ways."""

    start_cycles: int
    end_cycles: int
    mosi: bytes
    miso: bytes

    @property
    def start(self) -> float:
        return self.start_cycles / CORE_HZ

    @property
    def end(self) -> float:
        return self.end_cycles / CORE_HZ


@dataclass(frozen=True)
class Latch:
    """A word the chip latched: its register (0 to 4), the word, when, and its fields under
    the settings file's names (numbers, or the choice's name: "low-noise", "enable")."""

    register: int
    word: int
    cycles: int
    fields: dict = field(default_factory=dict)

    @property
    def time(self) -> float:
        return self.cycles / CORE_HZ


def _bytes_of(data: Union[bytes, bytearray, memoryview, str], what: str) -> bytes:
    if isinstance(data, str):
        try:
            return data.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError(f"{what}: text goes on the line a byte a character: "
                             "characters up to U+00FF only") from None
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    raise TypeError(f"{what}: bytes or str, not {type(data).__name__}")


def _int_within(value: int, most: int, what: str, kind: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what}: an int, not {type(value).__name__}")
    if not 0 <= value <= most:
        raise ValueError(f"{what}: {value:#x} is not {kind}")
    return value


def _byte(value: int, what: str) -> int:
    return _int_within(value, 0xFF, what, "a byte (0 to 255)")


def _u32(value: int, what: str) -> int:
    return _int_within(value, 0xFFFFFFFF, what, "a 32-bit address or value")


def _name(value: str, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what}: a name (str), not {type(value).__name__}")
    return value


def _shown(pattern) -> str:
    source = pattern.pattern if isinstance(pattern, re.Pattern) else pattern
    raw = source.encode("latin-1", "backslashreplace") if isinstance(source, str) else source
    return "'" + _mirvex.readable_text(raw) + "'"


def _compiled(pattern: Pattern, exact: bool):
    """(regex or None, exact bytes, shown, as text)."""
    if isinstance(pattern, re.Pattern):
        if exact:
            raise TypeError("expect_exact takes text or bytes, not a compiled pattern")
        return pattern, b"", _shown(pattern), isinstance(pattern.pattern, str)
    if isinstance(pattern, str):
        if exact:
            return None, _bytes_of(pattern, "the text"), _shown(pattern), True
        return re.compile(pattern), b"", _shown(pattern), True
    if isinstance(pattern, (bytes, bytearray)):
        if exact:
            return None, bytes(pattern), _shown(bytes(pattern)), False
        return re.compile(bytes(pattern)), b"", _shown(bytes(pattern)), False
    raise TypeError(f"a pattern is str, bytes or re.Pattern, not {type(pattern).__name__}")


class Bench:
    """One run of an image on the bench, driven a call at a time. Between two calls the core
    stands still; `with` closes it (its coverage merged into coverage_file).

    Bench(image, timing="board", flash_wait_states=0, coverage=False, coverage_file=None,
    delay_skip=True):
    timing "board" counts the Cortex-M3's cycles as the board runs them, "instructions" one
    cycle per instruction; coverage=True counts what the core runs (write_coverage), and
    coverage_file is a tracefile that close() merges the run's counts into; delay_skip=False
    runs counted delay loops and polling waits instruction by instruction (the run is the
    same, only slower).
    ImageError for an image that cannot run on the board.
    """

    def __init__(self, image: Union[str, os.PathLike], *, timing: str = "board",
                 flash_wait_states: int = 0, coverage: bool = False,
                 coverage_file: Optional[Union[str, os.PathLike]] = None,
                 delay_skip: bool = True):
        if isinstance(flash_wait_states, bool) or not isinstance(flash_wait_states, int):
            raise TypeError("flash_wait_states: an int")
        if flash_wait_states < 0:
            raise ValueError(f"flash_wait_states={flash_wait_states}: expected 0 to 15")
        self._image = os.fspath(image)
        self._timing = timing
        self._raises_asked = False
        self._bench = _mirvex._Bench(self._image, str(timing), flash_wait_states, bool(coverage),
                                     os.fspath(coverage_file) if coverage_file else "",
                                     bool(delay_skip))

    # -- the bench as a resource
    def __enter__(self) -> "Bench":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> list[str]:
        """Ends the run: its tracefile merged into coverage_file. Returns the lines that say
        what the run was asked for and did not write; nothing runs afterwards. Called again,
        it does nothing."""
        return self._bench.close()

    @property
    def closed(self) -> bool:
        return self._bench.closed

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"at {format_time(self.cycles)}"
        return f"<mirvex.Bench {self._image!r} {state}>"

    # -- time and running
    @property
    def image(self) -> str:
        return self._image

    @property
    def timing(self) -> str:
        return self._timing

    @property
    def cycles(self) -> int:
        """The emulated time in cycles of the core."""
        return self._bench.now()

    @property
    def time(self) -> float:
        """The emulated time in seconds."""
        return self._bench.now() / CORE_HZ

    def _stop(self, result) -> Stop:
        reason, at = result
        fault = None
        if reason in _FAULT_STOPS:
            fault = self.report().get("core_state")
        return Stop(reason, at, self._bench.core_register(15), fault, self._bench.symbol_at)

    @property
    def stop(self) -> Stop:
        """Why the last run stopped."""
        return self._stop(self._bench.last_stop())

    def run_for(self, duration: Time) -> Stop:
        """Runs for `duration` of emulated time (or to a fault, a lockup, a bkpt)."""
        return self._run_until(self.cycles + cycles(duration))

    def run_until(self, time: Time) -> Stop:
        """Runs until the emulated time `time` (from power-on)."""
        return self._run_until(cycles(time))

    def _run_until(self, at: int) -> Stop:
        return self._stop(self._bench.run(_mirvex._RunKind.UNTIL, at, ""))

    def run_to_idle(self, limit: Time = "10s") -> Stop:
        """Runs until the firmware settles (idle, nothing pending), or `limit` from now."""
        return self._stop(self._bench.run(_mirvex._RunKind.IDLE, cycles(limit), ""))

    def run_to_symbol(self, symbol: str, limit: Time = "10s") -> Stop:
        """Runs until a block starts at the function `symbol` (reason "breakpoint"), or
        `limit` from now."""
        return self._stop(self._bench.run(_mirvex._RunKind.SYMBOL, cycles(limit),
                                          _name(symbol, "run_to_symbol")))

    @property
    def verdict(self) -> tuple[int, str]:
        """(exit status, text) as the bench's command line would end: 0 ran as asked, 1
        faulted, hung or never programmed the chip, 2 an output not written."""
        return tuple(self._bench.verdict())

    # -- the UART line
    def send(self, data: Union[bytes, str]) -> None:
        """Puts bytes (or text, a byte a character) on the line at the next slice boundary,
        one character time apart. The firmware loses what it does not read in time."""
        self._bench.send(_bytes_of(data, "send"))

    def send_break(self) -> None:
        """A break: the line held low for a whole character; it lands as 0x00 with BI."""
        self._bench.send_fault(0, "break")

    def send_garbled(self, byte: int, fault: str = "framing") -> None:
        """A byte with a line fault: "framing" (a low stop bit) or "parity" (a wrong parity
        bit)."""
        self._bench.send_fault(_byte(byte, "send_garbled"), fault)

    def set_modem(self, *, cts: bool = False, dsr: bool = False, ri: bool = False,
                  dcd: bool = False) -> None:
        """Sets the modem inputs (COMMSR's bits 4 to 7) at the next slice boundary."""
        bits = 0
        for name, on in (("cts", cts), ("dsr", dsr), ("ri", ri), ("dcd", dcd)):
            bits |= _MODEM_BITS[name] if on else 0
        self._bench.set_modem_inputs(bits)

    def reply(self, data: Union[bytes, str], timeout: Time = "2s") -> None:
        """Answers the console's prompt as an operator would: each byte once a receive waits
        (the console image's ucWaitForRX), the next once that byte has landed. ExpectTimeout
        when no receive waits within `timeout` of emulated time for a byte."""
        address = self._bench.address_of(_RECEIVE_FLAG)
        limit = cycles(timeout)
        for b in _bytes_of(data, "reply"):
            self._wait_flag(address, True, limit, f"a receive waiting for the reply byte 0x{b:02X}")
            self._bench.send(bytes([b]))
            self._wait_flag(address, False, limit, f"the reply byte 0x{b:02X} landing")

    def wait_for_receive(self, timeout: Time = "2s") -> None:
        """Runs until the console image's receive waits for a byte (ucWaitForRX is 1)."""
        self._wait_flag(self._bench.address_of(_RECEIVE_FLAG), True, cycles(timeout),
                        "a receive waiting")

    def _wait_flag(self, address: int, nonzero: bool, limit: int, what: str) -> None:
        began = self.cycles
        reason, _ = self._bench.run_until_flag(address, nonzero, limit)
        if (self._bench.read(address, 1)[0] != 0) != nonzero:
            waited = format_time(self.cycles - began)
            raise ExpectTimeout(f"{what}: not within {waited} of emulated time (stopped: {reason}); "
                                f"the output's last lines: '{self._bench.tail(3)}'")

    def expect(self, pattern: Pattern, timeout: Time = "1s") -> Expected:
        """Runs until `pattern` appears in the output after the last match, for at most
        `timeout` of emulated time. A str is a regular expression over the output as text (a
        character a byte), bytes one over the bytes, or a compiled re.Pattern of either. The
        output up to the match's end is then read. ExpectTimeout names the pattern, the time
        waited and the output's last lines; FailPatternSeen if a fail pattern came first."""
        return self._expect(pattern, timeout, exact=False)

    def expect_exact(self, text: Union[str, bytes], timeout: Time = "1s") -> Expected:
        """As expect, for exact text or bytes, no regular expression."""
        return self._expect(text, timeout, exact=True)

    def _expect(self, pattern, timeout, exact: bool) -> Expected:
        regex, raw, shown, as_text = _compiled(pattern, exact)
        limit = cycles(timeout)
        began = self.cycles
        found, match, text, before, at, _ = self._bench.expect(regex, raw, shown, limit)
        if not found:
            given = timeout.strip() if isinstance(timeout, str) else f"{timeout} s"
            reason = self._bench.last_stop()[0]
            ended = "" if reason in ("time limit", "stop requested") else f"; stopped: {reason}"
            raise ExpectTimeout(f"expected {shown}: not seen within {given} of emulated time "
                                f"({format_time(began)} to {format_time(self.cycles)}{ended}); "
                                f"the output's last lines: '{self._bench.tail(3)}'")
        if as_text:
            text, before = text.decode("latin-1"), before.decode("latin-1")
        return Expected(text, match, before, at)

    def fail_on(self, pattern: Pattern, *, exact: bool = False) -> None:
        """From now on, every run and expect ends with FailPatternSeen the moment `pattern`
        appears in the output (a regular expression as for expect, or exact text)."""
        regex, raw, shown, _ = _compiled(pattern, exact)
        self._bench.add_fail(regex, raw, shown)

    def clear_fail_patterns(self) -> None:
        self._bench.clear_fails()

    @property
    def output(self) -> bytes:
        """Everything the firmware sent since power-on or the last load_state (the newest
        1 MiB; output_dropped counts what went before it)."""
        return self._bench.output()[0]

    @property
    def output_dropped(self) -> int:
        return self._bench.output()[1]

    @property
    def unread(self) -> bytes:
        """The output after the last match of an expect."""
        return self._bench.unread()

    # -- SPI and the chip
    @property
    def spi_frames(self) -> list[SpiFrame]:
        """The SPI frames since power-on or the last load_state (the first 65536)."""
        return [SpiFrame(*f) for f in self._bench.spi_frames()[0]]

    @property
    def latches(self) -> list[Latch]:
        """The words the chip latched since power-on or the last load_state, in order."""
        return [Latch(reg, word, at, fields)
                for at, _bits, latched, reg, word, fields in self._bench.chip_latches()[0]
                if latched]

    @property
    def chip(self) -> dict:
        """The chip's registers now: {"R0": {"word": ..., "fields": {...}}, ...}, None for a
        register never latched."""
        return {f"R{r}": (None if v is None else {"word": v[0], "fields": v[1]})
                for r, v in enumerate(self._bench.chip())}

    # -- the core and memory
    def register(self, name: Union[str, int]) -> int:
        """A core register: "r0" to "r12", "sp", "lr", "pc", or its number 0 to 15."""
        if isinstance(name, bool) or not isinstance(name, (str, int)):
            raise TypeError(f"a core register is a name or a number, not {type(name).__name__}")
        if isinstance(name, int) and not 0 <= name <= 15:
            raise KeyError(f"no core register {name}: 0 to 15 (r0-r12, sp, lr, pc)")
        if isinstance(name, str):
            try:
                name = _CORE_REGISTERS.index(name.lower())
            except ValueError:
                raise KeyError(f"no core register {name!r}: r0-r12, sp, lr, pc") from None
        return self._bench.core_register(name)

    @property
    def registers(self) -> dict:
        """All sixteen core registers by name."""
        return {n: self._bench.core_register(i) for i, n in enumerate(_CORE_REGISTERS)}

    def read(self, address: int, size: int) -> bytes:
        """`size` bytes of memory (or registers, as a debugger reads them) at `address`."""
        return self._bench.read(_u32(address, "address"), _u32(size, "size"))

    def read_u32(self, address: int) -> int:
        return int.from_bytes(self._bench.read(_u32(address, "address"), 4), "little")

    def write(self, address: int, data: bytes) -> None:
        """Writes bytes to RAM or registers (flash is read-only)."""
        self._bench.write(_u32(address, "address"), _bytes_of(data, "write"))

    def address_of(self, symbol: str) -> int:
        """The address of a symbol of the image (a function's without the Thumb bit)."""
        return self._bench.address_of(_name(symbol, "symbol"))

    def variable(self, symbol: str, size: Optional[int] = None) -> int:
        """A variable by its symbol (`ucWaitForRX`), little-endian, unsigned; its size from
        the image's symbol table unless given."""
        return int.from_bytes(self._bench.read(self.address_of(symbol),
                                               self._size_of(symbol, size)), "little")

    def set_variable(self, symbol: str, value: int, size: Optional[int] = None) -> None:
        n = self._size_of(symbol, size)
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{symbol}: an int, not {type(value).__name__}")
        if not 0 <= value < 1 << (8 * n):
            raise ValueError(f"{symbol}: {value} does not fit its {n} bytes")
        self._bench.write(self.address_of(symbol), value.to_bytes(n, "little"))

    def _size_of(self, symbol: str, size: Optional[int]) -> int:
        if size is None:
            size = self._bench.symbol_size(_name(symbol, "symbol"))
            if not 1 <= size <= 8:
                raise Error(f"{symbol}: {size} bytes in the image's symbol table, not a variable "
                            "of 1 to 8; say size=")
        if isinstance(size, bool) or not isinstance(size, int) or not 1 <= size <= 8:
            raise ValueError(f"size={size!r}: a variable of 1 to 8 bytes")
        return size

    def peripheral(self, name: str) -> int:
        """A peripheral register by name ("COMLSR", or "GP1.GPDAT" where names repeat), as
        it holds it, read without the side effects a core read has."""
        return self._bench.peripheral(_name(name, "register"))

    def set_peripheral(self, name: str, value: int) -> None:
        """Writes a peripheral register by name, through the board (with its side effects)."""
        self._bench.set_peripheral(_name(name, "register"), _u32(value, name))

    def raise_irq(self, irq: int, at: Optional[Time] = None) -> None:
        """Enables interrupt `irq` (0 to 31) at the controller and pends it at the next slice
        boundary at or after `at` (now by default)."""
        if isinstance(irq, bool) or not isinstance(irq, int):
            raise TypeError(f"interrupt: an int from 0 to 31, not {type(irq).__name__}")
        if not 0 <= irq <= 31:
            raise Error(f"interrupt {irq}: expected 0 to 31")
        self._bench.raise_irq(irq, self.cycles if at is None else cycles(at))
        self._raises_asked = True

    @property
    def raises_asked(self) -> bool:
        """raise_irq was called: a state loaded later does not take those raises back."""
        return self._raises_asked

    @property
    def pins(self) -> dict:
        """The SPI and UART pins' levels: {"spi_cs": True, ...}."""
        return dict(zip(_PINS, self._bench.pin_levels()))

    # -- board states
    def save_state(self, path: Optional[Union[str, os.PathLike]] = None) -> State:
        """The whole board now, as a State to load_state later; with `path`, also written to
        that file (the bench's --save-state format)."""
        if path is not None:
            self._bench.save_state_file(os.fspath(path))
        return self._bench.save_state()

    def load_state(self, state: Union[State, str, os.PathLike]) -> None:
        """Goes back (or on) to a saved state, or a state file of this image and timing. The
        output, frames and latches kept start afresh from it. StateError when it does not
        fit."""
        if not isinstance(state, State):
            state = self._bench.read_state_file(os.fspath(state))
        self._bench.load_state(state)

    # -- the report and coverage
    def report(self) -> dict:
        """The run's report, as the bench's --json writes it."""
        return json.loads(self._bench.report_json())

    def write_coverage(self, path: Union[str, os.PathLike]) -> None:
        """The tracefile of what the core ran so far, over `path` (coverage=True)."""
        self._bench.write_coverage(os.fspath(path))
