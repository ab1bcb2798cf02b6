# Front door of the project. `make test` is what CI runs.
# No "Entering directory" lines from the makes under this one (cmake's builds among them).
MAKEFLAGS += --no-print-directory
BUILD    := build
FW_DIR   := $(BUILD)/firmware
HOST_DIR := $(BUILD)/host
BIN_DIR  := $(abspath $(BUILD)/bin)
JOBS     ?= $(shell nproc)
ARGS     ?=

FW_CONFIG   := cmake --no-warn-unused-cli -S . -B $(FW_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
                 -DCMAKE_BUILD_TYPE=MinSizeRel
# The mirvex Python package goes to $(BUILD)/python: PYTHONPATH=build/python (docs/scripting.md).
HOST_CONFIG := cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                 -DMIRVEX_FIRMWARE_DIR=$(abspath $(FW_DIR)) -DMIRVEX_BIN_DIR=$(BIN_DIR) \
                 -DMIRVEX_PYTHON_DIR=$(abspath $(BUILD)/python)
# The host side again with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of its
# own, its programs in it too (the bench in $(BUILD)/bin stays the ordinary one).
SAN_DIR    := $(BUILD)/sanitize
SAN_CONFIG := cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVEX_SANITIZE=ON \
                 -DMIRVEX_FIRMWARE_DIR=$(abspath $(FW_DIR)) -DMIRVEX_BIN_DIR=$(abspath $(SAN_DIR)/bin)
# The host side again with gcov's instrumentation, for make coverage, in a folder of its own
# too: its tests run its own bench, against the images of the ordinary firmware build.
COV_HOST_DIR := $(BUILD)/coverage-host
COV_CONFIG   := cmake -S . -B $(COV_HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVEX_COVERAGE=ON \
                 -DMIRVEX_FIRMWARE_DIR=$(abspath $(FW_DIR)) -DMIRVEX_BIN_DIR=$(abspath $(COV_HOST_DIR)/bin)

.PHONY: all setup firmware host quiet-build test sanitize coverage run console debug bench program studio fuzz clean format \
        format-check

# The front door (run, console, debug, program, bench) keeps standard output for the bench
# alone, so that `make run ARGS=--json | jq .` works: what is missing is installed first (silent
# when nothing is), and the build's output goes to $(BUILD)/build.log, shown only if it fails;
# while it builds, standard error says what it builds, how far it is and where the log is.
# `firmware` and `host` check for what is missing as well, so no build starts without it.
BUILD_LOG := $(BUILD)/build.log
# What the build makes: every image and every host program and test, unless a front-door
# target names only those it runs (a first `make run` need not wait for the tests).
FW_TARGETS   ?=
HOST_TARGETS ?=
run:     FW_TARGETS := ZorvanTest
run:     HOST_TARGETS := mirvex-bench
console: FW_TARGETS := ZorvanConsole
console: HOST_TARGETS := mirvex-bench
debug:   FW_TARGETS = $(if $(filter console,$(IMAGE)),ZorvanConsole,ZorvanTest)
debug:   HOST_TARGETS := mirvex-bench
bench:   FW_TARGETS := ZorvanTest ZorvanConsole
studio:  FW_TARGETS := ZorvanConsole ZorvanTest
studio:  HOST_TARGETS := mirvex-bench
bench:   HOST_TARGETS := mirvex-bench-speed mirvex-console-speed mirvex_python
fuzz:    FW_TARGETS := ZorvanConsole
fuzz:    HOST_TARGETS := mirvex-fuzz

all: firmware host

setup:
	@scripts/setup

quiet-build:
	@scripts/setup --quiet >&2
	@mkdir -p $(BUILD)
	@scripts/build-with-progress $(BUILD_LOG) $(MAKE) firmware host FW_TARGETS="$(FW_TARGETS)" \
	    HOST_TARGETS="$(HOST_TARGETS)"

# A build folder configured before a program or image was added learns of it (CMake's own
# check, run first) before a front-door target names it.
firmware:
	@scripts/setup --quiet >&2
	@test -f $(FW_DIR)/CMakeCache.txt || $(FW_CONFIG)
	$(if $(FW_TARGETS),cmake --build $(FW_DIR) --target cmake_check_build_system)
	cmake --build $(FW_DIR) -j $(JOBS)$(if $(FW_TARGETS), --target $(FW_TARGETS))

host:
	@scripts/setup --quiet >&2
	@test -f $(HOST_DIR)/CMakeCache.txt || $(HOST_CONFIG)
	$(if $(HOST_TARGETS),cmake --build $(HOST_DIR) --target cmake_check_build_system)
	cmake --build $(HOST_DIR) -j $(JOBS)$(if $(HOST_TARGETS), --target $(HOST_TARGETS))
	@ln -sf host/compile_commands.json $(BUILD)/compile_commands.json

test: setup
	$(FW_CONFIG)
	$(HOST_CONFIG)
	$(MAKE) firmware host
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

# Every finding of the sanitizers fails the run, even one in a child whose status a test does
# not check (see scripts/run-sanitized-tests); their reports are kept in $(SAN_DIR)/findings.
sanitize: setup
	$(FW_CONFIG)
	$(SAN_CONFIG)
	$(MAKE) firmware
	cmake --build $(SAN_DIR) -j $(JOBS)
	scripts/run-sanitized-tests $(SAN_DIR) $(JOBS)

# The suite run with coverage collected, on the bench (the images' object code) and on the host
# (gcov): $(BUILD)/coverage/firmware.info, host.info and an HTML report of each; the table of
# both on standard output, alone there (the builds and the tests write on standard error).
coverage:
	@scripts/setup --quiet >&2
	@$(FW_CONFIG) >&2
	@$(COV_CONFIG) >&2
	@$(MAKE) firmware >&2
	@cmake --build $(COV_HOST_DIR) -j $(JOBS) >&2
	@scripts/coverage $(COV_HOST_DIR) $(FW_DIR) $(BUILD)/coverage $(JOBS)

run: quiet-build
	@$(BIN_DIR)/mirvex-bench $(ARGS)

# The console on a pseudo-terminal linked at $(BUILD)/console, unless ARGS gives the host end
# itself (--console, --script, --send, --link): then ARGS alone says it.
CONSOLE_PTY = $(if $(filter --console% --script% --send% --link%,$(ARGS)),,--console pty --link $(BUILD)/console)

console: quiet-build
	@$(BIN_DIR)/mirvex-bench $(CONSOLE_PTY) $(ARGS) $(FW_DIR)/ZorvanConsole.elf

# The bench halted at the reset entry with its debug server on a free port, which it prints
# with the command that attaches (see docs/debugging.md). IMAGE=console: the
# console image with its pseudo-terminal as `make console` gives it (or the host end that ARGS
# gives, as for make console). The power-on image runs
# on after its bring-up (--until never, unless ARGS says otherwise), so the debugger finds it
# in its idle loop, as on the board.
IMAGE    ?= power-on
GDB_PORT ?= 0
debug: quiet-build
	@case "$(IMAGE)" in \
	power-on) exec $(BIN_DIR)/mirvex-bench --gdb $(GDB_PORT) $(if $(findstring --until,$(ARGS)),,--until never) $(ARGS) $(FW_DIR)/ZorvanTest.elf ;; \
	console) exec $(BIN_DIR)/mirvex-bench --gdb $(GDB_PORT) $(CONSOLE_PTY) $(ARGS) $(FW_DIR)/ZorvanConsole.elf ;; \
	*) echo "make debug: IMAGE=$(IMAGE): expected IMAGE=power-on (the default) or IMAGE=console" >&2; exit 2 ;; \
	esac

bench: quiet-build
	@$(BIN_DIR)/mirvex-bench-speed --console-image $(FW_DIR)/ZorvanConsole.elf $(FW_DIR)/ZorvanTest.elf
	@$(BIN_DIR)/mirvex-console-speed --console-image $(FW_DIR)/ZorvanConsole.elf \
	    --power-on-image $(FW_DIR)/ZorvanTest.elf
	@$(BIN_DIR)/mirvex-python-speed --console-image $(FW_DIR)/ZorvanConsole.elf
	@$(MAKE) --no-print-directory quiet-build FW_TARGETS=ZorvanConsole \
	    HOST_TARGETS="mirvex-bench mirvex-studio-speed"
	@$(BIN_DIR)/mirvex-studio-speed $(BIN_DIR)/mirvex-bench $(FW_DIR)/ZorvanConsole.elf

# The console image on the bench, set by zorvan from a settings file (zorvan template writes
# one). The firmware's delay before each byte takes 0.707 s of the core's cycles (the bench
# counts the Cortex-M3's cycles, as the board runs them); PACE is that and half again for
# margin (a slow oscillator on a board, a host too busy to keep the bench at real time),
# rounded up, as zorvan's default. zorvan's advice names PACE= here, and a new run to start
# over (the bench has no reset button); the last line says how the run ended.
SETTINGS ?=
PACE     ?= 1.1s
program:
	@test -n "$(SETTINGS)" || { echo "make program: name the settings: make program SETTINGS=FILE (build/bin/zorvan template writes one)" >&2; exit 2; }
	@$(MAKE) --no-print-directory quiet-build FW_TARGETS=ZorvanConsole HOST_TARGETS="mirvex-bench zorvan"
	@scripts/program-on-bench $(BIN_DIR) $(FW_DIR)/ZorvanConsole.elf $(SETTINGS) $(PACE)

# The bench's page (docs/studio.md): the console image run from the browser (STUDIO_IMAGE=power-on
# for the power-on one); the address to open, with its token, goes to standard error. WEB_PORT=0:
# any free port.
WEB_PORT     ?= 0
STUDIO_IMAGE ?= console
studio: quiet-build
	@case "$(STUDIO_IMAGE)" in \
	console) exec $(BIN_DIR)/mirvex-bench --web $(WEB_PORT) $(ARGS) $(FW_DIR)/ZorvanConsole.elf ;; \
	power-on) exec $(BIN_DIR)/mirvex-bench --web $(WEB_PORT) $(ARGS) $(FW_DIR)/ZorvanTest.elf ;; \
	*) echo "make studio: STUDIO_IMAGE=$(STUDIO_IMAGE): expected console (the default) or power-on" >&2; exit 2 ;; \
	esac

# The console image fuzzed on the bench (docs/fuzzing.md) for FUZZ_TIME seconds, the corpus
# kept and merged across runs and the findings written as scripts under $(BUILD)/fuzz; JOBS=N
# on the command line runs libFuzzer's fork mode with N jobs (one process otherwise). Status 1
# when something new was found, each finding's script on standard error.
FUZZ_TIME ?= 60
FUZZ_JOBS = $(if $(filter command line,$(origin JOBS)),$(JOBS),1)
fuzz: quiet-build
	@scripts/fuzz $(BIN_DIR)/mirvex-fuzz $(FW_DIR)/ZorvanConsole.elf $(BUILD)/fuzz $(FUZZ_TIME) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

# Fails, naming each place, when a source is not as `make format` leaves it (make test runs it
# as the test frontdoor_format_check).
format-check:
	@scripts/format-check
