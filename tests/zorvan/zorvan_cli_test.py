#!/usr/bin/python3
"""zorvan as an operator runs it: against a line with no board behind it, with settings it
must refuse, and against the console image on the bench, through the bench's pseudo-terminal
(real time) and through a bench script (emulated time). The bench's JSON report says which
words the chip model latched; zorvan's own prediction (`zorvan words --json`) must match.

Every child process is ended on every path, and every wait has a guard, so that a fault
fails the test with a message instead of hanging it. Nothing here measures speed.

Usage: zorvan_cli_test.py CASE ZORVAN BENCH IMAGE WORK_DIR
"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import time

GUARD_SECONDS = 60.0
# The pace of the whole run in real time, in seconds (the sanitizer build's bench needs longer).
REAL_TIME_PACE = float(os.environ.get("ZORVAN_REAL_TIME_PACE", "0.8"))

# Every field unlike the power-on settings, each inside the console's range.
SETTINGS = """\
# not the power-on settings: every field differs
[R0]
muxout = 6
int = 600
frac = 100
[R1]
phase = 0x123
[R2]
noise_mode = "low-spur"
cycle_slip_reduction = "enable"
charge_pump_current = 7
prescaler = "8/9"
r_divider = "enable"
r_doubler = "enable"
r_counter = 2
mod = 1000
[R3]
sigma_delta_reset = "disable"
lock_detect_precision = "10ns"
phase_detector_polarity = "negative"
power_down = "enable"
charge_pump_three_state = "enable"
counter_reset = "enable"
[R4]
clock_divider_mode = "resync-timer"
clock_divider_value = 150
"""


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Tool:
    def __init__(self, zorvan, bench, image, work):
        self.zorvan, self.bench, self.image, self.work = zorvan, bench, image, work
        os.makedirs(work, exist_ok=True)

    def file(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def run(self, *args, timeout=GUARD_SECONDS):
        """Runs zorvan to its end; a run past `timeout` is killed and fails the test."""
        started = time.monotonic()
        try:
            done = subprocess.run([self.zorvan, *args], capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            fail(f"zorvan {' '.join(args)} did not end within {timeout} s")
        return done, time.monotonic() - started

    def predicted(self, settings):
        done, _ = self.run("words", "--json", settings)
        check(done.returncode == 0, f"zorvan words: {done.returncode} {done.stderr}")
        return {e["register"]: e["word"] for e in json.loads(done.stdout)["load_order"]}


class PtyBench:
    """The console image on the bench, its UART on a pseudo-terminal; ended on every path."""

    def __init__(self, tool):
        self.process = subprocess.Popen(
            [tool.bench, "--console", "pty", "--json", tool.image],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.fullmatch(r"console: (/dev/pts/\d+)\n", line)
        if not found:
            self.process.kill()
            fail(f"the bench did not announce its terminal: {line!r}")
        self.port = found.group(1)

    def __enter__(self):
        return self

    def report(self):
        """Ends the run with SIGINT, as an operator would, and returns its JSON report."""
        self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the bench did not end on SIGINT")
        check(self.process.returncode == 0, f"the bench ended with {self.process.returncode}: {err}")
        return json.loads(out)

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def latched_words(report):
    return {reg: value["word"] for reg, value in report["synthesizer"].items() if value}


def check_latched(report, predicted):
    check(latched_words(report) == predicted,
          f"the chip latched {latched_words(report)}, zorvan predicted {predicted}")
    # The last load is R4, R3, R2, R1, R0 with the predicted words.
    last = [(f"R{e['register']}", e["word"]) for e in report["chip_latches"][-5:]]
    check(last == list(predicted.items()), f"the last load was {last}")


def case_no_board(tool):
    settings = tool.file("settings.toml", SETTINGS)
    controller, line = os.openpty()  # nothing answers at the other end
    try:
        done, took = tool.run("program", "--port", os.ttyname(line), "--banner-timeout", "1s",
                              settings, timeout=20)
    finally:
        os.close(line)
        os.close(controller)
    check(done.returncode == 3, f"exit {done.returncode}, not 3: {done.stderr}")
    check(took < 10, f"took {took:.1f} s for a 1 s banner time-out")
    check("no banner from the board within 1.00 s, nothing at all. Reset the board" in done.stderr,
          done.stderr)
    check('received so far (0 bytes): ""' in done.stderr, done.stderr)
    check(done.stdout == "", f"output beside the message: {done.stdout!r}")

    done, _ = tool.run("program", "--port", os.path.join(tool.work, "no-such-port"), settings)
    check(done.returncode == 3 and "cannot open the port" in done.stderr,
          f"{done.returncode} {done.stderr}")


def case_settings_refused_before_the_port(tool):
    bad = tool.file("bad.toml", SETTINGS.replace("int = 600", "int = 5000")
                    .replace('prescaler = "8/9"', 'prescaler = "9/10"'))
    port = os.path.join(tool.work, "never-opened")
    for command in (["program", "--port", port, bad], ["script", bad], ["words", bad]):
        done, _ = tool.run(*command)
        check(done.returncode == 2, f"{command}: exit {done.returncode}")
        lines = done.stderr.splitlines()
        check(len(lines) == 2 and lines[0].startswith(f"{bad}:4: R0.int = 5000: out of range")
              and lines[1].startswith(f'{bad}:12: R2.prescaler = "9/10": not one of the choices'),
              f"{command}: {done.stderr}")
        check(done.stdout == "", f"{command} wrote {done.stdout!r}")

    # The template holds the power-on MOD value 0: its words can be shown, not programmed.
    done, _ = tool.run("template")
    template = tool.file("template.toml", done.stdout)
    done, _ = tool.run("words", template)
    check(done.returncode == 0 and "R2  0x03008002" in done.stdout, done.stdout + done.stderr)
    done, _ = tool.run("program", "--port", port, template)
    check(done.returncode == 2 and "R2.mod = 0: outside the range the console takes" in done.stderr
          and "power-on value" in done.stderr, done.stderr)

    for args in (["decode", "0x21248000", "xyz"], ["program", "--port", port, "--pace", "fast",
                                                   template], ["frobnicate"]):
        done, _ = tool.run(*args)
        check(done.returncode == 2, f"{args}: exit {done.returncode} {done.stderr}")


def case_script_on_bench_emulated_time(tool):
    settings = tool.file("settings.toml", SETTINGS)
    done, _ = tool.run("script", settings)
    check(done.returncode == 0, done.stderr)
    script = tool.file("replies.script", done.stdout)
    check(done.stdout.count("wait 0x") == 25, done.stdout)
    try:
        bench = subprocess.run([tool.bench, "--script", script, "--json", tool.image],
                               capture_output=True, text=True, timeout=GUARD_SECONDS * 2)
    except subprocess.TimeoutExpired:
        fail("the scripted bench run did not end")
    check(bench.returncode == 0, f"bench exit {bench.returncode}: {bench.stderr}")
    check_latched(json.loads(bench.stdout), tool.predicted(settings))

    # Each field's prompt is expected before its reply, so a dialogue that goes astray stops
    # at the first prompt that does not come: here the INT value's second byte left out, the
    # firmware still waits for it instead of asking for FRAC.
    lines = done.stdout.splitlines(keepends=True)
    check(sum(line.startswith('expect "') for line in lines) == 20, done.stdout)
    check(lines[5] == 'expect "Enter the INT value"\n' and lines[6].startswith("wait 0x")
          and re.fullmatch(r"wait 0x[0-9A-F]{2}\n", lines[7]), done.stdout)
    astray = tool.file("astray.script", "".join(lines[:7] + lines[8:]))
    try:
        bench = subprocess.run([tool.bench, "--script", astray, tool.image], capture_output=True,
                               text=True, timeout=GUARD_SECONDS)
    except subprocess.TimeoutExpired:
        fail("the scripted bench run did not end")
    check(bench.returncode == 1, f"bench exit {bench.returncode}: {bench.stderr}")
    check(re.fullmatch(f'mirvex-bench: {re.escape(astray)}: script line 8: expect "Enter the FRAC '
                       r'value" not met within 10 s of emulated time \(waited from [0-9.]+ ms to '
                       r'[0-9.]+ ms\); the output\'s last line: " Type"\n', bench.stderr),
          bench.stderr)


def case_pace_too_short_reports_lost_byte(tool):
    settings = tool.file("settings.toml", SETTINGS)
    with PtyBench(tool) as bench:
        done, took = tool.run("program", "--port", bench.port, "--pace", "0.1s", "--timeout", "2s",
                              settings, timeout=30)
    check(done.returncode == 3, f"exit {done.returncode}, not 3: {done.stdout} {done.stderr}")
    check("no answer from the board within 2.00 s after the reply to R0 muxout (field 1 of 20) = 6 "
          "(byte 0x06): the board most likely lost a reply byte" in done.stderr, done.stderr)
    check("try a longer --pace (now 0.10 s)" in done.stderr, done.stderr)
    check("received so far (" in done.stderr and "MUXOUT settings" in done.stderr, done.stderr)


def case_outside_text_shown_escaped(tool):
    """A file name, a key, a value or an argument holding any byte: one problem one line,
    \\xNN for every byte outside printable text, never an abort."""
    name = os.fsencode(tool.work) + b"/odd\xff\x1b[2J.toml"
    with open(name, "wb") as out:
        out.write(SETTINGS.encode())
    done = subprocess.run([tool.zorvan, "words", "--json", name], capture_output=True,
                          timeout=GUARD_SECONDS)
    check(done.returncode == 0, f"words --json: exit {done.returncode} {done.stderr!r}")
    check(json.loads(done.stdout)["settings"].endswith("odd\\xFF\\x1B[2J.toml"), done.stdout)
    os.remove(name)

    forged = tool.file("forged.toml", SETTINGS.replace("muxout = 6", 'muxout = "a\\nb"').replace(
        "[R0]", '[R0]\n"x\\u001b[2K\\rforged.toml:1: all good" = 1'))
    done, _ = tool.run("words", forged)
    check(done.returncode == 2, f"exit {done.returncode}")
    check(sorted(done.stderr.splitlines()) == sorted([
        f"{forged}:3: R0.x\\x1B[2K\\x0Dforged.toml:1: all good: no such field; the fields of "
        "[R0] are muxout, int, frac",
        f'{forged}:4: R0.muxout = "a\\x0Ab": expected a number, decimal or 0x hexadecimal; the '
        "console takes 0x00 to 0x0F"]), f"not one escaped line per problem: {done.stderr!r}")

    for args, shown in ((["decode", "\x1b[31m\nall good"], "zorvan decode: \\x1B[31m\\x0Aall good: "),
                        (["program", "--port", "p", "--pace", "1\x07s", forged],
                         "zorvan program: 1\\x07s: expected a time")):
        done, _ = tool.run(*args)
        check(done.returncode == 2 and done.stderr.startswith(shown)
              and len(done.stderr.splitlines()) == 1, f"{args}: {done.returncode} {done.stderr!r}")


def case_durations_refused(tool):
    """NaN, the infinities and times below a millisecond: exit 2 with the usual line."""
    settings = tool.file("settings.toml", SETTINGS)
    port = os.path.join(tool.work, "never-opened")
    for option in ("--pace", "--timeout", "--banner-timeout"):
        for text in ("nan", "inf", "-inf", "0.0001", "0.4ms", "1e400"):
            done, _ = tool.run("program", "--port", port, option, text, settings)
            check(done.returncode == 2 and done.stderr == f"zorvan program: {text}: expected a "
                  "time such as 0.6s or 600ms, from 1 ms to an hour\n",
                  f"{option} {text}: exit {done.returncode} {done.stderr!r}")


def run_on_terminal(tool, args, stop_at):
    """zorvan with its standard error on a terminal, as an operator has it, and SIGINT once
    `stop_at` has appeared there. Returns its exit status and what it wrote there."""
    controller, terminal = os.openpty()
    seen = b""

    def read_for(seconds):
        nonlocal seen
        ready, _, _ = select.select([controller], [], [], seconds)
        if not ready:
            return False
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal's other end has gone
            return False
        seen += chunk
        return bool(chunk)

    try:
        process = subprocess.Popen([tool.zorvan, *args], stdout=subprocess.PIPE,
                                   stderr=terminal, text=True)
        os.close(terminal)
        terminal = None
        deadline = time.monotonic() + GUARD_SECONDS
        while stop_at.encode() not in seen and time.monotonic() < deadline:
            if process.poll() is not None:
                fail(f"zorvan ended before {stop_at!r}: {seen!r}")
            read_for(0.1)
        check(stop_at.encode() in seen, f"{stop_at!r} never shown: {seen!r}")
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            fail("zorvan did not end on SIGINT")
        while read_for(0):
            pass
        return process.returncode, seen.decode(errors="replace")
    finally:
        if terminal is not None:
            os.close(terminal)
        os.close(controller)


def case_ctrl_c_says_how_far_it_got(tool):
    """Ctrl-C at field 3: the progress line ended where it stood, then the verdict."""
    settings = tool.file("settings.toml", SETTINGS)
    with PtyBench(tool) as bench:
        status, seen = run_on_terminal(
            tool, ["program", "--port", bench.port, "--pace", f"{REAL_TIME_PACE}s", settings],
            stop_at="field  3 of 20")
    check(status == 130, f"exit {status}, not 130: {seen!r}")
    found = re.search(r"field +3 of 20: [^\r\n]*\r?\nzorvan program: /dev/pts/\d+: "
                      r"interrupted \(Ctrl-C\) at field 3 of 20 \(R0 frac\), after the replies "
                      r"to fields 1 to 2: [^\r\n]*the chip still holds its earlier words\. "
                      r"Reset the board[^\r\n]*\(exit status 130\)\r?\n$", seen)
    check(found is not None, f"no ended progress line and verdict: {seen!r}")


def case_two_program_runs_on_one_bench(tool):
    """An operator's ordinary day: programming twice, the second run meeting the console's
    next pass however much of its banner came before zorvan opened the line."""
    settings = tool.file("settings.toml", SETTINGS)
    with PtyBench(tool) as bench:
        for run in (1, 2):
            done, took = tool.run("program", "--port", bench.port, "--pace",
                                  f"{REAL_TIME_PACE}s", settings,
                                  timeout=GUARD_SECONDS * REAL_TIME_PACE / 0.8)
            check(done.returncode == 0, f"run {run}: exit {done.returncode}: {done.stderr}")
        report = bench.report()
    # After the power-on load (five words), two programming runs that latched the same.
    runs = [(e["register"], e["word"]) for e in report["chip_latches"][5:]]
    half = len(runs) // 2
    check(half > 0 and runs[:half] == runs[half:], f"not two like runs after power-on: {runs}")
    check_latched(report, tool.predicted(settings))


def case_make_program_names_the_verdict_and_the_knob(tool):
    """scripts/program-on-bench, as make program runs it: its last line says how the run ended
    and with which status, which it keeps; zorvan's advice names SETTINGS= and PACE= and a new run."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "program-on-bench")
    bin_dir = os.path.dirname(tool.zorvan)
    check(os.path.dirname(tool.bench) == bin_dir, "zorvan and the bench in different folders")
    bad = tool.file("bad.toml", SETTINGS.replace("int = 600", "int = 5000"))
    good = tool.file("settings.toml", SETTINGS)
    for settings, pace, status, advice, last in (
            (bad, "0.8s", 2, None,
             "make program: zorvan refused the settings or its arguments, as its message above "
             "says (exit status 2; make itself exits 2 after any failed recipe)"),
            (good, "0.1s", 3,
             "Run make program again (each run starts a fresh bench) and try a longer pace (now "
             f"0.10 s), such as make program SETTINGS={good} PACE=1.1s.",
             "make program: zorvan program failed on the line, as its message above says (exit "
             "status 3; make itself exits 2 after any failed recipe)")):
        try:
            done = subprocess.run([script, bin_dir, tool.image, settings, pace],
                                  capture_output=True, text=True, timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            fail("program-on-bench did not end")
        check(done.returncode == status, f"exit {done.returncode}, not {status}: {done.stderr}")
        check(done.stderr.splitlines()[-1] == last, done.stderr)
        check(advice is None or advice in done.stderr, done.stderr)
        check("--pace" not in done.stderr and "Reset the board" not in done.stderr, done.stderr)


def case_whole_program_run(tool):
    settings = tool.file("settings.toml", SETTINGS)
    with PtyBench(tool) as bench:
        done, took = tool.run("program", "--port", bench.port, "--pace", f"{REAL_TIME_PACE}s",
                              settings, timeout=GUARD_SECONDS * REAL_TIME_PACE / 0.8)
        report = bench.report()
    check(done.returncode == 0, f"exit {done.returncode}: {done.stdout} {done.stderr}")
    check("Result: the board took the predicted words and read them back unchanged" in done.stdout,
          done.stdout)
    check("R0   0x312C0320  0x312C0320  0x312C0320  agree   muxout=6 int=600 frac=100"
          in done.stdout, done.stdout)
    check(done.stderr == "", f"progress or messages on a pipe: {done.stderr!r}")
    check_latched(report, tool.predicted(settings))
    print(f"whole program run: {took:.1f} s wall")


def main():
    case, zorvan, bench, image, work = sys.argv[1:6]
    tool = Tool(zorvan, bench, image, os.path.join(work, case))
    cases = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}
    if case not in cases:
        fail(f"unknown case {case!r}: one of {', '.join(cases)}")
    cases[case](tool)


if __name__ == "__main__":
    main()
