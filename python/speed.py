"""mirvex-python-speed: what driving the bench from Python costs, in wall time: loading the
console fixture's state (a test's start), the console image run in 1 ms slices against one
call, and an expect that waits 10 s of emulated time against a run of 10 s. The fastest of
the rounds counts; figures on standard output, progress on standard error."""

import argparse
import statistics
import sys
import time

import mirvex
from mirvex.pytest_plugin import FIRST_PROMPT

SLICE = mirvex.cycles("1ms")


def booted(image):
    """The console image at its first prompt, its receive waiting, as the fixture has it."""
    bench = mirvex.Bench(image)
    bench.expect_exact(FIRST_PROMPT, timeout="1s")
    bench.wait_for_receive()
    return bench, bench.save_state()


def restore_times(bench, state, image, count):
    loads = []
    for _ in range(count):
        began = time.perf_counter()
        bench.load_state(state)
        loads.append(time.perf_counter() - began)
    fresh = []
    for _ in range(max(1, count // 50)):
        began = time.perf_counter()
        other = mirvex.Bench(image)
        other.load_state(state)
        fresh.append(time.perf_counter() - began)
        other.close()
    return statistics.median(loads), statistics.median(fresh)


def straight_and_sliced(bench, state, span):
    """The same stretch of the dialogue (a reply, the next prompt, the delay before its
    receive) in one call and in 1 ms slices; both end at the same cycle with the same output."""
    ends = []
    for sliced in (False, True):
        bench.load_state(state)
        bench.send(b"\x04")
        end = bench.cycles + span
        began = time.perf_counter()
        if sliced:
            while bench.cycles < end:
                bench.run_until(f"{min(end, bench.cycles + SLICE)}c")
        else:
            bench.run_until(f"{end}c")
        ends.append((time.perf_counter() - began, bench.cycles, bench.output))
    (straight, at_a, out_a), (sliced, at_b, out_b) = ends
    if (at_a, out_a) != (at_b, out_b):
        raise SystemExit("mirvex-python-speed: the sliced run ended elsewhere than the straight one")
    return straight, sliced


def expect_and_run(bench, state, wait):
    bench.load_state(state)
    began = time.perf_counter()
    try:
        bench.expect(r"never said", timeout=wait)
        raise SystemExit("mirvex-python-speed: the expect found text that never comes")
    except mirvex.ExpectTimeout:
        pass
    expected = time.perf_counter() - began
    bench.load_state(state)
    began = time.perf_counter()
    bench.run_for(wait)
    return expected, time.perf_counter() - began


def main(argv=None):
    parser = argparse.ArgumentParser(prog="mirvex-python-speed", description=__doc__)
    parser.add_argument("--console-image", required=True, help="ZorvanConsole.elf")
    parser.add_argument("--rounds", type=int, default=3, help="rounds; the fastest counts")
    parser.add_argument("--span", default="2s", help="the stretch run in slices (emulated)")
    parser.add_argument("--wait", default="10s", help="what the expect waits (emulated)")
    parser.add_argument("--loads", type=int, default=1000, help="state loads timed per round")
    args = parser.parse_args(argv)
    if args.rounds < 1 or args.loads < 1:
        parser.error("--rounds and --loads: 1 or more")
    try:
        span = mirvex.cycles(args.span)
        mirvex.cycles(args.wait)
        bench, state = booted(args.console_image)
    except (ValueError, mirvex.Error) as e:
        print(f"mirvex-python-speed: {e}", file=sys.stderr)
        return 2
    best = None
    for r in range(args.rounds):
        print(f"mirvex-python-speed: round {r + 1} of {args.rounds}", file=sys.stderr)
        figures = (*restore_times(bench, state, args.console_image, args.loads),
                   *straight_and_sliced(bench, state, span), *expect_and_run(bench, state, args.wait))
        best = figures if best is None else tuple(map(min, best, figures))
    load, fresh, straight, sliced, expected, ran = best
    print(f"Python, fastest of {args.rounds} rounds:")
    print(f"  the console fixture's restore: {load * 1e6:.1f} us (median of {args.loads} loads; "
          f"the aim: at most 1 ms); a new bench and the state: {fresh * 1e6:.0f} us")
    print(f"  {args.span} of the dialogue in one call: {straight:.3f} s; in 1 ms slices: "
          f"{sliced:.3f} s, {100 * straight / sliced:.1f} % of the one call's speed (the aim: "
          "at least 90 %)")
    print(f"  an expect waiting {args.wait} in vain: {expected:.3f} s; a run of {args.wait}: "
          f"{ran:.3f} s ({expected / ran:.2f} times its wall time)")
    bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
