#!/usr/bin/env python3
"""The bench's page in headless Chromium: each case starts its own bench with --web, drives
the page as a person would and checks what it shows against the command line's own answers.
Usage: studio_page_test.py CASE BENCH ZORVAN FIRMWARE_DIR SHOT_DIR
A failing case saves a screenshot of the page as SHOT_DIR/studio_CASE.png."""
import fnmatch
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import studio_browser  # noqa: E402  (scripts/, beside this folder's parent)

CASE, BENCH, ZORVAN, FIRMWARE, SHOTS = sys.argv[1:6]
CONSOLE = os.path.join(FIRMWARE, "ZorvanConsole.elf")
POWER_ON = os.path.join(FIRMWARE, "ZorvanTest.elf")
WORK = tempfile.mkdtemp(prefix="studio-page-", dir=os.environ.get("TMPDIR"))


class Bench:
    """mirvex-bench --web on a free port (or another program that serves a page), the address
    read off its standard error."""

    def __init__(self, image, command=None):
        self.err = open(os.path.join(WORK, f"server{len(os.listdir(WORK))}.err"), "w+")
        self.proc = subprocess.Popen(command or [BENCH, "--web", image],
                                     stdout=subprocess.DEVNULL, stderr=self.err)
        deadline = time.time() + 15
        while time.time() < deadline:
            self.err.seek(0)
            m = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))", self.err.read())
            if m:
                self.address, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise AssertionError("the bench printed no address: " + self.log())

    def log(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        """Ctrl-C, as a person stops it; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(2)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("the bench did not stop within 15 s of Ctrl-C")
        return self.proc.returncode

    def request(self, path, method="GET", body=None, headers=None):
        """(status, body) of a request from outside the page."""
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=body,
                                     method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()


def browser():
    return studio_browser.browser(os.path.join(WORK, "profile"), downloads=WORK)


def wait_for(what, check, timeout=20.0):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = check()
        except StaleElementReferenceException:  # redrawn between finding and reading it
            last = None
        if last:
            return last
        time.sleep(0.05)
    raise AssertionError(f"waited {timeout} s for {what}")


def by_id(d, element_id):
    return d.find_element(By.ID, element_id)


def terminal(d):
    return by_id(d, "terminal").text


def open_page(d, bench):
    d.get(bench.address)
    wait_for("the page to be ready", lambda: d.execute_script("return document.body.dataset.ready"))


def snapshot(d):
    """What the server holds now, asked through the page's own token."""
    return d.execute_async_script(
        "const done = arguments[0];"
        "fetch('/api/snapshot', {headers: {'X-Studio-Token': document.body.dataset.token}})"
        ".then(r => r.json()).then(done);")


def until_prompt_waits(d):
    """The firmware takes a byte only after its Delay1 (0.707 s of emulated time) past the
    prompt's text, and loses one that comes sooner, as on the board."""
    since = snapshot(d)["status"]["now"]
    wait_for("the prompt's wait", lambda: snapshot(d)["status"]["now"] >= since + 12_000_000)


def send_hex(d, text):
    if not by_id(d, "hex-mode").is_selected():
        by_id(d, "hex-mode").click()
    box = by_id(d, "hex-bytes")
    box.clear()
    box.send_keys(text)
    by_id(d, "hex-send").click()


def downloaded(pattern):
    """The file the page downloaded under a name matching `pattern`, once it is whole."""
    def found():
        names = [n for n in os.listdir(WORK) if fnmatch.fnmatch(n, pattern)]
        return os.path.join(WORK, names[0]) if names else None
    return wait_for("a download named " + pattern, found, 10)


def form_values_file(values):
    """A settings file from zorvan's template with `values` put in."""
    text = subprocess.run([ZORVAN, "template"], check=True, capture_output=True, text=True).stdout
    for name, value in values.items():
        text, n = re.subn(rf"^{name} = \S+", f"{name} = {value}", text, flags=re.M)
        assert n == 1, name
    path = os.path.join(WORK, "settings.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def set_field(d, name, value):
    box = by_id(d, "f-" + name)
    box.clear()
    box.send_keys(value)


def word_shown(d, reg):
    return by_id(d, f"word-{reg}").find_element(By.TAG_NAME, "b").text


# ---- the cases ------------------------------------------------------------------------------

def banner_then_typed_reply_moves_dialogue_on(d):
    bench = Bench(CONSOLE)
    try:
        open_page(d, bench)
        by_id(d, "run-fast").click()
        wait_for("the banner and the first prompt", lambda: "MUXOUT settings" in terminal(d))
        assert "Zorvan" in terminal(d), terminal(d)
        # Typed on the terminal itself: "4" is 0x34, outside MUXOUT's range, so the prompt
        # says so and asks again; then the hex box's 04, which it takes.
        until_prompt_waits(d)
        by_id(d, "terminal").click()
        by_id(d, "terminal").send_keys("4")
        wait_for("the refusal of 0x34", lambda: terminal(d).count("MUXOUT settings") >= 2)
        until_prompt_waits(d)
        send_hex(d, "04")
        wait_for("the INT prompt", lambda: "Enter the INT value" in terminal(d))
    finally:
        assert bench.stop() == 0, bench.log()


def break_from_button_is_ignored(d):
    bench = Bench(CONSOLE)
    try:
        open_page(d, bench)
        by_id(d, "run-fast").click()
        wait_for("the first prompt", lambda: "MUXOUT settings" in terminal(d))
        until_prompt_waits(d)
        before = snapshot(d)["uart"]["to"]
        by_id(d, "send-break").click()
        by_id(d, "send-parity").click()
        time.sleep(1.0)  # the run goes on meanwhile, as fast as it goes
        after = snapshot(d)
        assert after["uart"]["to"] == before, "the firmware answered a line fault: " + terminal(d)
        assert "Enter the INT value" not in terminal(d)
        send_hex(d, "04")  # the prompt still waits for its byte
        wait_for("the INT prompt", lambda: "Enter the INT value" in terminal(d))
    finally:
        assert bench.stop() == 0, bench.log()


def form_int_gives_zorvan_words_r0(d):
    bench = Bench(CONSOLE)
    try:
        open_page(d, bench)
        wait_for("the words", lambda: word_shown(d, 0).startswith("0x"))
        before = word_shown(d, 0)
        set_field(d, "int", "700")
        wait_for("R0 to change", lambda: word_shown(d, 0) != before)
        words = json.loads(subprocess.run(
            [ZORVAN, "words", "--json", form_values_file({"int": 700})], check=True,
            capture_output=True, text=True).stdout)
        r0 = next(w for w in words["load_order"] if w["register"] == "R0")
        assert word_shown(d, 0) == r0["hex"], (word_shown(d, 0), r0)
        # Saved, the form is a settings file zorvan reads to the same words; zorvan's template
        # loaded puts the power-on values back.
        by_id(d, "settings-save").click()
        saved = downloaded("zorvan.toml")
        again = json.loads(subprocess.run([ZORVAN, "words", "--json", saved], check=True,
                                          capture_output=True, text=True).stdout)
        assert [w["hex"] for w in again["load_order"]] == [word_shown(d, r) for r in (4, 3, 2, 1, 0)]
        template = os.path.join(WORK, "template.toml")
        with open(template, "w") as f:
            f.write(subprocess.run([ZORVAN, "template"], check=True, capture_output=True,
                                   text=True).stdout)
        by_id(d, "settings-load").send_keys(template)
        wait_for("the power-on int", lambda: by_id(d, "f-int").get_attribute("value") == "585")
        wait_for("R0's power-on word", lambda: word_shown(d, 0) == before)
        # A value outside the console's range is refused in words, beside the field.
        set_field(d, "int", "5")
        wait_for("the refusal", lambda: "0x01F to 0xFFF" in
                 by_id(d, "f-int").find_element(By.XPATH, "..").text)
        assert not by_id(d, "program").is_enabled()
    finally:
        assert bench.stop() == 0, bench.log()


def program_reaches_100_and_chip_shows_words(d):
    bench = Bench(CONSOLE)
    try:
        open_page(d, bench)
        set_field(d, "mod", "4095")
        set_field(d, "int", "600")
        wait_for("Program enabled", lambda: by_id(d, "program").is_enabled())
        by_id(d, "run-real").click()
        by_id(d, "program").click()
        verdict = wait_for("the verdict",
                           lambda: d.execute_script(
                               "return document.getElementById('verdict').dataset.exit"), 120)
        text = by_id(d, "verdict").text
        assert verdict == "0", text
        assert "read them back unchanged" in text, text
        assert by_id(d, "progress").get_attribute("data-percent") == "100"
        assert len(d.find_elements(By.CSS_SELECTOR, "#progress div.done")) == 20
        for reg in range(5):
            row = re.search(rf"^R{reg}\s+(0x[0-9A-F]{{8}})\s+(0x[0-9A-F]{{8}})\s+(0x[0-9A-F]{{8}})"
                            r"\s+agree", text, re.M)
            assert row, (reg, text)
            wait_for(f"R{reg} latched in the chip panel", lambda: by_id(d, f"reg-{reg}")
                     .find_element(By.CLASS_NAME, "word").text == row.group(2))
        # What the new words changed from the power-on ones: int in R0 (585 to 600), mod in R2
        # (0 to 4095); R1, R3 and R4 took their power-on words again.
        for reg, fields in [(0, ["int"]), (1, []), (2, ["mod"]), (3, []), (4, [])]:
            changed = [c.text for c in
                       by_id(d, f"reg-{reg}").find_elements(By.CSS_SELECTOR, ".fld.changed")]
            assert changed == fields, (reg, changed)
    finally:
        assert bench.stop() == 0, bench.log()


def token_host_and_origin_checked(d):
    bench = Bench(CONSOLE)
    try:
        t = {"X-Studio-Token": bench.token}
        cases = [
            ("no token", "/api/snapshot", {}, 403),
            ("a wrong token", "/api/snapshot", {"X-Studio-Token": "0" * 32}, 403),
            ("the page without its token", "/", {}, 403),
            ("a foreign Origin", "/api/snapshot", {**t, "Origin": "http://example.test"}, 403),
            ("a foreign Host", "/api/snapshot", {**t, "Host": "example.test"}, 403),
            ("the token", "/api/snapshot", t, 200),
            ("the page with its token", f"/?token={bench.token}", {}, 200),
        ]
        for what, path, headers, status in cases:
            got, _ = bench.request(path, headers=headers)
            assert got == status, (what, got)
        got, body = bench.request("/api/run?mode=fast", "POST", b"",
                                  {"Origin": "http://evil.test", **t})
        assert got == 403 and snapshot_mode(bench) == "paused", (got, body)
        # Uploads are bounded, as the page sends them: a settings file of more than 64 KiB is
        # refused unread, one of 64 KiB goes to the parser (which finds no table in it).
        text = {**t, "Content-Type": "text/plain;charset=UTF-8"}
        got, body = bench.request("/api/settings/load?name=big.toml", "POST",
                                  b"#" * (64 * 1024 + 1), text)
        assert got == 413 and b"more than the 65536" in body, (got, body)
        got, body = bench.request("/api/settings/load?name=big.toml", "POST", b"#" * (64 * 1024),
                                  text)
        assert got == 400 and b"big.toml" in body, (got, body)
        # What the page puts on the line while the bench stands still is bounded too.
        many = json.dumps({"bytes": [0x41] * 4096}).encode()
        for _ in range(16):
            got, body = bench.request("/api/send", "POST", many, text)
            assert got == 200, (got, body)
        got, body = bench.request("/api/send", "POST", many, text)
        assert got == 400 and b"65536 bytes wait for the line" in body, (got, body)
        # A bad state file gets the command line's refusal, on the page too.
        open_page(d, bench)
        bad = os.path.join(WORK, "bad.state")
        with open(bad, "wb") as f:
            f.write(b"not a state")
        by_id(d, "state-load").send_keys(bad)
        wait_for("the refusal", lambda: "bad.state" in by_id(d, "message").text)
        assert "MVXSTATE" in by_id(d, "message").text or "state file" in by_id(d, "message").text
    finally:
        assert bench.stop() == 0, bench.log()


def snapshot_mode(bench):
    _, body = bench.request("/api/snapshot", headers={"X-Studio-Token": bench.token})
    return json.loads(body)["status"]["mode"]


def step_100ms(d, times):
    for _ in range(times):
        before = snapshot(d)["status"]["now"]
        by_id(d, "step-100").click()
        wait_for("the step", lambda: snapshot(d)["status"]["now"] >= before + 1600000)


def saved_state_continues_as_straight_run(d):
    bench = Bench(CONSOLE)
    try:
        open_page(d, bench)
        step_100ms(d, 3)
        at_save = snapshot(d)
        by_id(d, "state-save").click()
        state = downloaded("bench-*.state")
        # The same reply on both runs, after the save, once the prompt waits for its byte
        # (the firmware's Delay1 of 0.707 s after the prompt's text).
        step_100ms(d, 6)
        send_hex(d, "04")
        step_100ms(d, 8)
        straight = snapshot(d)
        by_id(d, "reset").click()
        wait_for("the reset", lambda: snapshot(d)["status"]["now"] == 0)
        by_id(d, "state-load").send_keys(state)
        wait_for("the loaded state", lambda: snapshot(d)["status"]["now"] == at_save["status"]["now"])
        step_100ms(d, 6)
        send_hex(d, "04")
        step_100ms(d, 8)
        loaded = snapshot(d)
        assert loaded["status"]["now"] == straight["status"]["now"]
        tail = straight["uart"]["text"][len(at_save["uart"]["text"]):]
        assert "Enter the INT value" in tail, tail
        assert loaded["uart"]["text"] == tail, (loaded["uart"]["text"], tail)
    finally:
        assert bench.stop() == 0, bench.log()


def timeline_shows_power_on_frames(d):
    report = json.loads(subprocess.run([BENCH, "--json", POWER_ON], capture_output=True,
                                       text=True).stdout)
    expected = [f"0x{l['word']:08X}" for l in report["chip_latches"]]
    assert len(expected) == 5, report["chip_latches"]
    bench = Bench(POWER_ON)
    try:
        open_page(d, bench)
        by_id(d, "step-100").click()
        wait_for("five frames", lambda: by_id(d, "timeline-count").text == "5 frames")
        by_id(d, "tl-fit").click()
        canvas = by_id(d, "timeline")
        shown = []
        for i in range(5):
            x = d.execute_script(f"return window.studioTimeline.frameX({i})")
            ActionChains(d).move_to_element_with_offset(
                canvas, x - canvas.size["width"] / 2, 96 - canvas.size["height"] / 2).perform()
            tip = wait_for(f"frame {i}'s word", lambda: by_id(d, "tl-tip").is_displayed()
                           and "word 0x" in by_id(d, "tl-tip").text and by_id(d, "tl-tip").text)
            assert f"frame {i} " in tip, tip
            shown.append(re.search(r"word (0x[0-9A-F]{8})", tip).group(1))
        assert shown == expected, (shown, expected)
        # The waveform so far: a whole dump to the emulated time now, chip select low five times.
        now = snapshot(d)["status"]["now"]
        by_id(d, "waveform").click()
        with open(downloaded("bench.vcd")) as f:
            vcd = f.read()
        cs = re.search(r"\$var wire 1 (\S+) spi0_cs \$end", vcd).group(1)
        body = vcd.split("$enddefinitions $end", 1)[1]
        assert body.count("\n0" + cs + "\n") == 5, body[:400]
        assert re.findall(r"^#(\d+)$", vcd, re.M)[-1] == str(now * 5 // 8)
    finally:
        assert bench.stop() == 0, bench.log()


def zorvan_serve_programs_bench_over_pty(d):
    link = os.path.join(WORK, "console")
    board = subprocess.Popen([BENCH, "--console", "pty", "--link", link, CONSOLE],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("the bench's terminal", lambda: os.path.exists(link), 15)
        server = Bench(None, [ZORVAN, "serve", "--port", link, "--web", "0", "--pace", "1.1s"])
        try:
            open_page(d, server)
            assert by_id(d, "title").text == "Zorvan synthesizer"
            assert not by_id(d, "terminal-panel").is_displayed()  # no bench panels here
            set_field(d, "mod", "4095")
            wait_for("Program enabled", lambda: by_id(d, "program").is_enabled())
            by_id(d, "program").click()
            verdict = wait_for("the verdict", lambda: d.execute_script(
                "return document.getElementById('verdict').dataset.exit"), 120)
            assert verdict == "0", by_id(d, "verdict").text
            assert "read them back unchanged" in by_id(d, "verdict").text
        finally:
            assert server.stop() == 0, server.log()
    finally:
        board.send_signal(2)
        board.wait(timeout=15)


CASES = {f.__name__: f for f in (
    zorvan_serve_programs_bench_over_pty,
    banner_then_typed_reply_moves_dialogue_on, break_from_button_is_ignored,
    form_int_gives_zorvan_words_r0, program_reaches_100_and_chip_shows_words,
    token_host_and_origin_checked, saved_state_continues_as_straight_run,
    timeline_shows_power_on_frames)}


def main():
    driver = browser()
    try:
        CASES[CASE](driver)
    except BaseException:
        os.makedirs(SHOTS, exist_ok=True)
        driver.save_screenshot(os.path.join(SHOTS, f"studio_{CASE}.png"))
        raise
    finally:
        driver.quit()
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"{CASE}: passed")


if __name__ == "__main__":
    main()
