"""Two branches from one saved board state: the same dialogue up to a prompt, then different
replies, each ending as its own replies say; a state written to a file and loaded into another
bench goes on exactly as the state kept in memory."""

import mirvex
from dialogue import REPLY_TIMEOUT, PROMPT_END, answer_all, last_load, settings_file


def test_two_branches_from_one_state_end_differently(mirvex_console, zorvan, tmp_path):
    bench = mirvex_console
    bench.reply(b"\x04")
    bench.expect_exact(PROMPT_END, timeout=REPLY_TIMEOUT)  # the INT prompt
    at_int = bench.save_state()

    ends = {}
    for name, value in (("int 600", 600), ("int 1234", 1234)):
        bench.load_state(at_int)
        assert bench.cycles == at_int.cycles
        (tmp_path / name).mkdir()
        replies = mirvex.dialogue_replies(settings_file(zorvan, tmp_path / name,
                                                        {"int": value, "mod": 5}))
        answer_all(bench, replies[1:])  # muxout was answered before the state
        ends[name] = (last_load(bench)[0].fields, bench.output)
    assert ends["int 600"][0] == {"muxout": 4, "int": 600, "frac": 0}
    assert ends["int 1234"][0] == {"muxout": 4, "int": 1234, "frac": 0}
    assert ends["int 600"][1] != ends["int 1234"][1]


def test_a_state_file_goes_on_as_the_state_in_memory(mirvex_console, mirvex_images, tmp_path):
    path = tmp_path / "at-first-prompt.state"
    state = mirvex_console.save_state(path)
    with mirvex.Bench(mirvex_images.console) as other:
        other.load_state(path)
        assert other.cycles == state.cycles
        for bench in (mirvex_console, other):
            bench.reply(b"\x10")  # refused
            bench.run_for("1500ms")
        assert other.output == mirvex_console.output
        assert b" Out of range" in other.output
        assert other.cycles == mirvex_console.cycles
        assert other.report()["uart_tx"] == mirvex_console.report()["uart_tx"]
