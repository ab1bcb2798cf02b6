#!/usr/bin/python3
"""One whole console dialogue on the bench, driven as an operator's program would drive it.

Starts mirvex-bench on the console image and talks to it in one of two ways:
  pty    opens the bench's pseudo-terminal with pyserial at 57600 baud, a real serial client;
  stdio  joins the bench's standard input and output through pipes.
It answers the twenty prompts in order and checks every prompt text byte for byte, then
checks the two register dumps that end the dialogue: the words written (as the encoders
build them from the replies) and the words read back, which must be the same, and the line
that says they match. The pty run ends with SIGINT (the link must be gone afterwards), the
stdio run by closing the bench's input (the bench must end on its own once the firmware
waits again).

Each reply byte goes out on its own once the firmware waits for it. The bench says when
that is: its line log (--uart-log) gets a "wait" line each time a receive begins to wait,
and this client counts them. Every read has a generous wall-clock guard so that a broken
bench fails the test with a message instead of hanging it; nothing here measures speed.

Usage: dialogue_client.py pty|stdio BENCH IMAGE PROMPTS_JSON WORK_DIR
"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import time

import serial

GUARD_SECONDS = 60.0

# One reply per prompt, each inside the range its text names, in the table's order.
REPLIES = {
    "DispMuxOut": [0x04],
    "DispINTvalue": [0x02, 0x49],
    "DispFRACvalue": [0x01, 0x23],
    "DispPHASEvalue": [0x00, 0x01],
    "DispNoiseMode": [0x01],
    "DispCsr": [0x00],
    "DispCurrSett": [0x07],
    "DispPrescalar": [0x01],
    "DispRDiv": [0x00],
    "DispRDoub": [0x01],
    "DispRCount": [0x01],
    "DispMODvalue": [0x0F, 0xFF],
    "DispSigDelRst": [0x00],
    "DispLdp": [0x01],
    "DispPdPol": [0x01],
    "DispPowDwn": [0x00],
    "DispCpState": [0x00],
    "DispCountRst": [0x01],
    "DispClkDiv": [0x01],
    "DispClkDivVal": [0x00, 0x96],
}


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def field_value(entry, reply):
    """The prompt's result for a reply, as its encoder takes it."""
    value = 0
    for byte in reply:
        value = (value << 8) | byte
    form = entry["form"]
    if form == "raw":
        return value << entry["shift"]
    if form == "switch":
        return int(entry["value"], 16) if value else 0
    return {0x00: 0, 0x01: 0x80000, 0x10: 0x100000}.get(value, 0x180000)


def expected_words(table):
    words = list(range(5))  # control bits 2:0 hold the register number
    for entry in table:
        words[entry["register"]] |= field_value(entry, REPLIES[entry["prompt"]])
    return [w & 0xFFFFFFFF for w in words]


class WaitLog:
    """Follows the bench's line log and counts the receive waits begun."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.waits = 0

    def wait_for(self, count):
        deadline = time.monotonic() + GUARD_SECONDS
        while self.waits < count:
            if time.monotonic() > deadline:
                fail(f"the firmware never began wait {count} (log {self.path})")
            try:
                with open(self.path, "rb") as log:
                    log.seek(self.offset)
                    chunk = log.read()
            except FileNotFoundError:
                chunk = b""
            complete = chunk[: chunk.rfind(b"\n") + 1]
            self.offset += len(complete)
            for line in complete.split(b"\n"):
                fields = line.split()
                if len(fields) >= 3 and fields[2] == b"wait":
                    self.waits += 1
            if self.waits < count:
                time.sleep(0.005)


class Terminal:
    """The operator's end of the line: `read` returns what has come (b"" after a pause)."""

    def __init__(self, read, write):
        self.read = read
        self.write = write
        self.seen = b""

    def expect(self, text):
        """Reads until `text` has arrived and returns whatever came before it."""
        deadline = time.monotonic() + GUARD_SECONDS
        while text not in self.seen:
            if time.monotonic() > deadline:
                fail(f"waited in vain for {text!r}; the terminal shows {self.seen[-300:]!r}")
            self.seen += self.read()
        before, _, self.seen = self.seen.partition(text)
        return before

    def expect_match(self, pattern):
        deadline = time.monotonic() + GUARD_SECONDS
        while True:
            found = re.search(pattern, self.seen)
            if found:
                self.seen = self.seen[found.end():]
                return found
            if time.monotonic() > deadline:
                fail(f"waited in vain for /{pattern!r}/; the terminal shows {self.seen[-300:]!r}")
            self.seen += self.read()


def start_pty_bench(bench, image, work, log):
    link = os.path.join(work, "console")
    if os.path.lexists(link):
        os.remove(link)
    process = subprocess.Popen(
        [bench, "--console", "pty", "--link", link, "--uart-log", log, image],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    announced = process.stdout.readline().decode()
    found = re.fullmatch(r"console: (/dev/pts/\d+)\n", announced)
    if not found:
        process.kill()
        fail(f"the bench did not announce its terminal: {announced!r} "
             f"{process.stderr.read().decode()!r}")
    if os.path.realpath(link) != found.group(1):
        process.kill()
        fail(f"{link} does not lead to {found.group(1)}")
    port = serial.Serial(link, 57600, bytesize=8, parity="N", stopbits=1, timeout=0.2)

    def write(byte):
        port.write(byte)
        port.flush()

    return process, Terminal(lambda: port.read(4096), write), port, link


def start_stdio_bench(bench, image, log):
    process = subprocess.Popen([bench, "--console", "stdio", "--uart-log", log, image],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out = process.stdout.fileno()

    def read():
        ready, _, _ = select.select([out], [], [], 0.2)
        return os.read(out, 4096) if ready else b""

    def write(byte):
        process.stdin.write(byte)
        process.stdin.flush()

    return process, Terminal(read, write)


def dump_words(terminal):
    words = []
    for n in range(5):
        header = (b"" if n == 0 else b"\r\n\r\n") + b" Contents of R%d:\r\n" % n
        terminal.expect(header)
        digits = terminal.expect_match(rb"\A[0-9A-F]{8}").group(0)
        words.append(int(digits, 16))
    return words


def run_dialogue(terminal, log_path, table):
    waits = WaitLog(log_path)
    begun = 0
    for entry in table:
        text = ((entry["header"] or "") + entry["text"]).encode()
        before = terminal.expect(text)
        if begun > 0 and before:
            fail(f"{entry['prompt']}: unexpected text before the prompt: {before!r}")
        for byte in REPLIES[entry["prompt"]]:
            begun += 1
            waits.wait_for(begun)
            terminal.write(bytes([byte]))
    written = dump_words(terminal)
    want = expected_words(table)
    if written != want:
        fail("written words " + " ".join(f"{w:08X}" for w in written) +
             ", the replies encode to " + " ".join(f"{w:08X}" for w in want))
    terminal.expect(b"\r\n\r\n Read back from the Zorvan:\r\n\r\n")
    read_back = dump_words(terminal)
    if read_back != written:
        fail("read back " + " ".join(f"{w:08X}" for w in read_back))
    terminal.expect(b"\r\n\r\n Read-back matches\r\n")
    print("dialogue done: " + " ".join(f"{w:08X}" for w in read_back) + ", read-back matches")
    # The next pass begins; the bench keeps running until it is told to end.
    terminal.expect(b" Zorvan console")


def end_status(process, why):
    try:
        return process.wait(timeout=GUARD_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(f"the bench did not end {why}")


def main():
    mode, bench, image, prompts_json, work = sys.argv[1:6]
    table = json.load(open(prompts_json))
    log_path = os.path.join(work, f"uart-{mode}.log")
    if os.path.exists(log_path):
        os.remove(log_path)
    if mode == "pty":
        process, terminal, port, link = start_pty_bench(bench, image, work, log_path)
        try:
            run_dialogue(terminal, log_path, table)
            port.close()
        finally:
            process.send_signal(signal.SIGINT)
            status = end_status(process, "on SIGINT")
        if os.path.lexists(link):
            fail(f"the bench left its link {link}")
    elif mode == "stdio":
        process, terminal = start_stdio_bench(bench, image, log_path)
        try:
            run_dialogue(terminal, log_path, table)
        finally:
            process.stdin.close()  # the input ends; the firmware waits again: the run ends
            status = end_status(process, "when its input ended")
        report = terminal.seen + process.stdout.read()
        if b"Console: the input ended" not in report:
            fail(f"the report does not say why the console ended: {report[-400:]!r}")
    else:
        fail(f"unknown mode {mode!r}: pty or stdio")
    if status != 0:
        fail(f"the bench ended with status {status}: {process.stderr.read().decode()!r}")


if __name__ == "__main__":
    main()
