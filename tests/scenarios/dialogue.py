"""The console dialogue as the scenarios drive it: a prompt's text expected, then its reply."""

import re
import subprocess
import tomllib

import mirvex

# A prompt's last line: the console asks for its reply.
PROMPT_END = " Type\r\n\r\n"
# Where a prompt's reply may take longest: the firmware's delay of 0.707 s before each receive.
REPLY_TIMEOUT = "2s"


def settings_file(zorvan, folder, changes):
    """A settings file from `zorvan template`, with `changes` ({"int": 600, ...}) put in."""
    text = subprocess.run([zorvan, "template"], check=True, capture_output=True,
                          text=True).stdout
    lines = []
    for line in text.splitlines():
        key = line.split("=", 1)[0].strip()
        if "=" in line and not line.startswith("#") and key in changes:
            value = changes[key]
            line = f"{key} = " + (f'"{value}"' if isinstance(value, str) else str(value))
        lines.append(line)
    path = folder / "settings.toml"
    path.write_text("\n".join(lines) + "\n")
    return path


def settings_fields(path):
    """Every field of a settings file by name, as its tables give them."""
    with open(path, "rb") as f:
        tables = tomllib.load(f)
    return {name: value for table in tables.values() for name, value in table.items()}


def answer_all(bench, replies):
    """Answers each prompt in turn, from the first (whose reply is awaited already)."""
    for i, (_, reply) in enumerate(replies):
        if i > 0:
            bench.expect_exact(PROMPT_END, timeout=REPLY_TIMEOUT)
        bench.reply(reply, timeout=REPLY_TIMEOUT)
    return bench.expect_exact(" Read-back matches\r\n", timeout="5s")


def dumped_words(text):
    """The words of the register dumps in the output, in order: [(register, word), ...]."""
    return [(int(r), int(w, 16))
            for r, w in re.findall(r" Contents of R([0-4]):\r\n([0-9A-F]{8})\r\n", text)]


def last_load(bench: mirvex.Bench):
    """The five latched words of the last load, by register."""
    return {latch.register: latch for latch in bench.latches[-5:]}
