// mirvex-bench as a program: exit statuses, messages for bad input, the report, the
// waveform as sigrok-cli decodes it, and runs repeating bit for bit.
#include "ProgramRun.h"
#include "bench/core/Image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace {

using namespace mvx::bench::testing;
namespace fs = std::filesystem;

// Picks one or two lines from each section of the text report: the first and last words sent, two
// chip registers, a register's name, the stop and the verdict. Standard error must stay empty on a
// good run.
TEST_F(Program, RunsThePowerOnImageToIdleAndReportsWhatItDid) {
    const Outcome o = run(kImage);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    for (const char* line :
         {"MOSI 00 00 00 04", "MOSI 21 24 80 00", "R0  0x21248000", "R2  0x03008002", "SPICON",
          "Stopped: idle in main", "Result: ran as asked"}) {
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    }
}

TEST_F(Program, JsonReportCarriesTheSameRun) {
    const Outcome o = run("--json " + kImage);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["stop"]["reason"], "idle");
    EXPECT_EQ(j["spi_frames"].size(), 5u);
    EXPECT_EQ(j["synthesizer"]["R0"]["word"], 0x21248000u);
    EXPECT_EQ(j["synthesizer"]["R4"]["word"], 0x00000004u);
    EXPECT_EQ(j["exit_status"], 0);
    // No --timing option is given, so this also pins board timing as the default.
    EXPECT_EQ(j["core"]["timing"], "board");
    // Loads, taken branches and the interrupt's entry and return take more than a cycle each.
    EXPECT_GT(j["time"]["cycles"], j["time"]["instructions"]);
    // The bench may step over instructions without emulating each one. The total has to be the sum
    // of both kinds, or the comparison with the cycle count above would mean nothing.
    EXPECT_EQ(j["time"]["instructions"],
              j["time"]["instructions_emulated"].get<std::uint64_t>() +
                  j["time"]["instructions_stepped_over"].get<std::uint64_t>());
}

// One cycle per instruction counts exactly as the bench did before board timing: the power-on
// image settles at the cycle it always did, each cycle one instruction.
TEST_F(Program, InstructionTimingKeepsOneCyclePerInstruction) {
    const Outcome o = run("--timing instructions --json " + kImage);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["core"]["timing"], "instructions");
    // An exact count on purpose: any change to the image or to how instructions are counted moves
    // it, and the time in the text report below must then change with it.
    EXPECT_EQ(j["time"]["cycles"], 281703u);
    EXPECT_EQ(j["time"]["cycles"], j["time"]["instructions"]);
    const Outcome text = run("--timing instructions " + kImage);
    EXPECT_NE(text.out.find("Core: Cortex-M3 at 16 MHz, one cycle per instruction\n"),
              std::string::npos)
        << text.out;
    // The same count as time: 281,703 cycles / 16 cycles per microsecond = 17,606.4375 us.
    EXPECT_NE(text.out.find("Emulated time 17.6064375 ms"), std::string::npos) << text.out;
    const Outcome board = run(kImage);
    EXPECT_NE(board.out.find("Core: Cortex-M3 at 16 MHz, board timing (cycles of the M3's "
                             "instruction timings)\n"),
              std::string::npos)
        << board.out;
    const Outcome waits = run("--flash-wait-states 1 " + kImage);
    EXPECT_NE(waits.out.find("board timing (cycles of the M3's instruction timings, 1 flash "
                             "wait state)"),
              std::string::npos)
        << waits.out;
    // Wait states have a meaning only under board timing, so the combination is refused as bad
    // usage, as is an unknown timing name.
    EXPECT_EQ(run("--timing instructions --flash-wait-states 1 " + kImage).status, 2);
    EXPECT_EQ(run("--timing cycles " + kImage).status, 2);
}

// The gap between the words of a load, chip select high from one frame's end to the next
// one's start, as the run's own frames give it, in text and JSON alike; board timing charges
// the code between two words more cycles than one per instruction.
TEST_F(Program, TheGapBetweenWordsIsTheRunsOwnChipSelectHighTime) {
    // Holds the longest gap for each timing so that the two can be compared after the loop.
    std::map<std::string, std::uint64_t> longest;
    for (const char* timing : {"board", "instructions"}) {
        SCOPED_TRACE(timing);
        const Outcome o = run(fmt::format("--timing {} --json {}", timing, kImage));
        ASSERT_EQ(o.status, 0) << o.err;
        const auto j = nlohmann::json::parse(o.out);
        const auto& frames = j["spi_frames"];
        ASSERT_EQ(frames.size(), 5u);
        std::uint64_t low = UINT64_MAX;
        std::uint64_t high = 0;
        // Starts at 1 because a gap needs a frame before it: five frames give four gaps. The
        // subtraction is unsigned, so it relies on the report listing frames in time order without
        // overlap.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            const std::uint64_t gap =
                frames[i]["start"].get<std::uint64_t>() - frames[i - 1]["end"].get<std::uint64_t>();
            low = std::min(low, gap);
            high = std::max(high, gap);
        }
        EXPECT_EQ(j["spi_frame_gaps"]["count"], 4u);
        EXPECT_EQ(j["spi_frame_gaps"]["min"], low);
        EXPECT_EQ(j["spi_frame_gaps"]["max"], high);
        longest[timing] = high;
        // A cycle is 62.5 ns: the text's times in tenths of a nanosecond, trailing zeros cut.
        auto shown = [](std::uint64_t cycles) {
            // Sixteen cycles make a microsecond, and a sixteenth is 0.0625, so four decimals are
            // exact. For example 40 cycles print as 2.5000 and are cut to "2.5 us", while 48 print
            // as 3.0000, are cut to "3." and then lose the point to give "3 us".
            std::string us = fmt::format("{:.4f}", static_cast<double>(cycles) / 16.0);
            us.erase(us.find_last_not_of('0') + 1);
            if (us.back() == '.') {
                us.pop_back();
            }
            return us + " us";
        };
        const Outcome text = run(fmt::format("--timing {} {}", timing, kImage));
        EXPECT_NE(text.out.find(fmt::format("  chip select high between the words of a load: "
                                            "min {}, max {}\n",
                                            shown(low), shown(high))),
                  std::string::npos)
            << text.out;
    }
    EXPECT_GT(longest["board"], longest["instructions"]);
}

// The synthesizer's fields by the settings file's names, a choice by its word (numbers in the
// JSON); the firmware's identifiers and the choices once, in the JSON's list of fields.
TEST_F(Program, TheReportNamesTheSynthesizerFieldsAsTheSettingsFileDoes) {
    const auto j = nlohmann::json::parse(run("--json " + kImage).out);
    // These values make up the word 0x21248000: 4 << 27 is 0x20000000 and 585 << 15 is 0x01248000,
    // with nothing left over for frac.
    EXPECT_EQ(j["synthesizer"]["R0"]["fields"],
              nlohmann::json({{"muxout", 4}, {"int", 585}, {"frac", 0}}));
    EXPECT_EQ(j["synthesizer"]["R2"]["fields"]["charge_pump_current"], 3);
    // Latches are listed in the order sent, R4 first, so index 4 is R0 and must decode to the same
    // int as the register's final state.
    EXPECT_EQ(j["chip_latches"][4]["fields"]["int"], 585);
    const auto& names = j["synthesizer_fields"];
    ASSERT_EQ(names.size(), 20u);
    // The entry's place in the list is part of what is checked. Its bits agree with the value
    // above: (0x03008002 >> 24) & 0xF = 3. A field that takes a plain number has an empty list of
    // choices, not a missing key.
    EXPECT_EQ(names[6], nlohmann::json({{"name", "charge_pump_current"},
                                        {"identifier", "CurrSett"},
                                        {"register", 2},
                                        {"high_bit", 27},
                                        {"low_bit", 24},
                                        {"choices", nlohmann::json::array()}}));
    EXPECT_EQ(names[7]["choices"], nlohmann::json::parse(R"([{"value": 0, "name": "4/5"},
                                                               {"value": 1, "name": "8/9"}])"));

    const Outcome text = run(kImage);
    EXPECT_NE(text.out.find("  R0  0x21248000  muxout=4 int=585 frac=0\n"), std::string::npos)
        << text.out;
    for (const char* fields :
         {"  R2  0x03008002  noise_mode=low-noise cycle_slip_reduction=disable",
          " prescaler=4/5 r_divider=disable ", " clock_divider_mode=off "}) {
        EXPECT_NE(text.out.find(fields), std::string::npos) << fields << "\n" << text.out;
    }
    // The firmware's own identifiers belong to the JSON's field list only; one of them in the text
    // means the report printed the wrong set of names.
    for (const char* identifier : {"INT_Value", "CurrSett", "Prescalar"}) {
        EXPECT_EQ(text.out.find(identifier), std::string::npos) << identifier << "\n" << text.out;
    }
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) {
        // Only the lines that carry the longest field lists, those of R2 and R3, are measured. The
        // limit of 100 counts bytes of the line without its newline.
        if (line.find("R2 = ") != std::string::npos || line.find("R3  ") != std::string::npos) {
            EXPECT_LE(line.size(), 100u) << "a long list of fields goes on below:\n" << line;
        }
    }
}

// The default limit depends on the other options, so the help has to state both values. Asking for
// help is a success, with the text on standard output.
TEST_F(Program, HelpGivesBothDefaultsOfTheLimit) {
    const Outcome o = run("--help");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("(default 10s; 120s for a run with --script, --send or --uart-log)"),
              std::string::npos)
        << o.out;
}

// Checks the dump with a decoder that shares no code with the bench. The channel names in the
// command must match the signal names in the VCD, and cpol=0 with cpha=0 tells the decoder to
// sample on the rising clock edge.
TEST_F(Program, TheWaveformDecodedBySigrokGivesTheTwentyBytes) {
    const fs::path vcd = file("run.vcd");
    ASSERT_EQ(run("--vcd " + vcd.string() + " " + kImage).status, 0);
    const fs::path decoded = file("decoded");
    const std::string command =
        "sigrok-cli -I vcd -i " + vcd.string() +
        " -P spi:clk=spi0_sclk:mosi=spi0_mosi:miso=spi0_miso:cs=spi0_cs:cpol=0:cpha=0"
        " -A spi=mosi-data >" +
        decoded.string() + " 2>&1";
    // The decoder's messages go to the same file as its results, so a failure prints them here.
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(decoded);
    std::istringstream lines(slurp(decoded));
    std::string bytes;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.rfind(' ');
        // Lines that do not begin with the annotation's prefix are skipped, which drops any
        // message of the tool itself. The byte is what follows the last space: "spi-1: 04" yields
        // "04".
        if (line.starts_with("spi-1: ") && colon != std::string::npos) {
            if (!bytes.empty()) {
                bytes += ' ';
            }
            bytes += line.substr(colon + 1);
        }
    }
    EXPECT_EQ(bytes, "00 00 00 04 00 00 00 C3 03 00 80 02 00 00 00 09 21 24 80 00")
        << slurp(decoded);
}

// sigrok-cli's decoded bytes of one annotation class, "spi-1: 04" or "uart-1: 0D" each.
std::string decoded_bytes(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    std::string bytes;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            // The prefix the caller passes contains a space, so rfind always finds one on a line
            // that matched. A separator goes before each byte but the first, which gives the same
            // format as the hex text built from the transcript.
            bytes += (bytes.empty() ? "" : " ") + line.substr(line.rfind(' ') + 1);
        }
    }
    return bytes;
}

// Two outputs of one run are set against each other: the transcript holds the bytes the bench
// recorded from the firmware, the waveform holds the line levels. They agree only if bit times and
// framing in the dump fit 57600 baud.
TEST_F(Program, TheConsolesWaveformDecodesByTheUartDecoderAsTheFirmwareSentIt) {
    const fs::path vcd = file("console.vcd");
    const fs::path transcript = file("sent.bin");
    ASSERT_EQ(run("--send 'wait 0x04' --transcript " + transcript.string() + " --vcd " +
                  vcd.string() + " " + kConsoleImage)
                  .status,
              0)
        << slurp(file("stderr"));
    const fs::path decoded = file("decoded");
    const std::string command =
        "sigrok-cli -I vcd -i " + vcd.string() +
        " -P uart:rx=uart_rxd:tx=uart_txd:baudrate=57600 -A uart=tx-data >" + decoded.string() +
        " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(decoded);
    std::string sent;
    for (const char c : slurp(transcript)) {
        // The cast to unsigned char matters: where char is signed, a byte such as 0xFF would
        // otherwise be formatted as a negative number.
        sent += fmt::format("{}{:02X}", sent.empty() ? "" : " ", static_cast<unsigned char>(c));
    }
    // Without this, an empty transcript and a waveform that decodes to nothing would count as
    // agreement.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(decoded_bytes(slurp(decoded), "uart-1: "), sent);

    // What sigrok-cli walks: one sample per time unit of the dump.
    const std::string dump = slurp(vcd);
    EXPECT_NE(dump.find("$timescale 100 ns $end"), std::string::npos);
    // In a VCD each time stamp starts with '#', so the last one marks the end of the dump. stoull
    // stops at the first character that is not a digit.
    const auto last_stamp = std::stoull(dump.substr(dump.rfind('#') + 1));
    // A second run supplies the emulated time, with the same script and image but no dump. That
    // works because equal inputs give equal runs.
    const auto j = nlohmann::json::parse(run("--json --send 'wait 0x04' " + kConsoleImage).out);
    const double seconds = j["time"]["seconds"];
    // At 100 ns per unit an emulated second is 10,000,000 units. A higher ratio would mean a finer
    // time unit than declared or a dump that runs past the end of the run.
    EXPECT_LE(static_cast<double>(last_stamp) / seconds, 1.0e7) << "samples per emulated second";
}

// The two dumps have different names, so the comparison of standard output also requires that the
// report does not depend on the path given to --vcd.
TEST_F(Program, TwoRunsGiveTheSameReportAndWaveformBitForBit) {
    ASSERT_EQ(run("--json --trace --vcd " + file("a.vcd").string() + " " + kImage).status, 0);
    // Taken before the second run, which writes over the same stdout file.
    const std::string first = slurp(file("stdout"));
    ASSERT_EQ(run("--json --trace --vcd " + file("b.vcd").string() + " " + kImage).status, 0);
    EXPECT_EQ(slurp(file("stdout")), first);
    EXPECT_EQ(slurp(file("a.vcd")), slurp(file("b.vcd")));
    // A file that cannot be opened reads as an empty string, so two missing dumps would compare
    // equal. This line rules that out.
    EXPECT_FALSE(slurp(file("a.vcd")).empty());
}

// W or R and a number give the direction and the width in bits. The entries are a 16-bit, a 32-bit
// and an 8-bit write, and the last one goes to a register that cannot be read back.
TEST_F(Program, TraceListsEveryRegisterAccessByName) {
    const Outcome o = run("--trace " + kImage);
    ASSERT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("W16 0x40002588 WDT.T3CON"), std::string::npos) << o.out.substr(0, 2000);
    EXPECT_NE(o.out.find("W32 0xE000E100 NVIC.ISER0"), std::string::npos);
    EXPECT_NE(o.out.find("W8  0x40004008 SPI0.SPITX"), std::string::npos) << "write-only too";
    EXPECT_EQ(o.out.find("(no register)"), std::string::npos) << "the image makes no bad access";
}

TEST_F(Program, RunsToAGivenTime) {
    const Outcome o = run("--json --until 20ms " + kImage);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["stop"]["reason"], "time limit");
    // 20 ms at 16,000 cycles per millisecond is 320,000. The run may end a little after the limit,
    // but by fewer than 64 cycles, and must not end before it.
    EXPECT_GE(j["time"]["cycles"].get<std::uint64_t>(), 320000u);
    EXPECT_LT(j["time"]["cycles"].get<std::uint64_t>(), 320000u + 64);
}

// Interrupt 5 has no handler of its own in this image, so it lands in the default one. A halt
// there is a result of the firmware and gives status 1, whereas bad input gives 2.
TEST_F(Program, AnotherInterruptHaltsInDefaultIntHandlerWithStatusOne) {
    const Outcome o = run("--raise-irq 5@1ms " + kImage);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("halted in handler in Default_Int_Handler"), std::string::npos) << o.out;
}

// Gathers inputs that fail at different stages: finding the file, its type, its size, the ELF
// header, the layout of its segments and the vector table. Each must end the program before any
// report is written.
TEST_F(Program, BadInputIsOneClearMessageAndStatusTwo) {
    std::ofstream(file("notes.txt")) << "not an image\n";
    std::ofstream(file("big.elf")).close();
    // One byte over the limit: 16 << 20 is 16,777,216, so the file has the 16,777,217 bytes the
    // message names. Resizing sets the length without the test having to write that much data.
    fs::resize_file(file("big.elf"), (16u << 20) + 1);
    // A valid image with only its machine number changed, so no other check can be the one that
    // refuses it. The field is the two bytes at offset 18 of the ELF header, low byte first.
    std::string arm = slurp(kImage);
    arm[18] = 3; // e_machine: EM_386
    arm[19] = 0;
    std::ofstream(file("i386.elf"), std::ios::binary) << arm;
    fs::create_directory(file("dir.elf"));
    // Opening a FIFO for reading normally waits for a writer. The bench has to look at the file's
    // type first, or this case would hang until the timeout in run() ends it.
    ASSERT_EQ(::mkfifo(file("fifo.elf").c_str(), 0600), 0) << "no writer ever opens it";
    const struct {
        std::string image;
        const char* reason;
    } cases[] = {
        {file("missing.elf").string(), "no such file"},
        {file("dir.elf").string(), "a directory, not a regular file"},
        {file("fifo.elf").string(), "a FIFO (named pipe), not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {file("big.elf").string(),
         "16777217 bytes, larger than the 16777216 bytes an ELF image may have"},
        {kImageDir + "/overlap_load.elf", "load segments 0 and 2 overlap at load address "
                                          "0x00000004 (4 bytes in common)"},
        {kImageDir + "/overlap_data_load.elf", "load segments 1 and 2 overlap at load address "
                                               "0x00000802 (2 bytes in common)"},
        {kImageDir + "/overlap_run.elf", "load segments 1 and 2 overlap at run address "
                                         "0x20000000 (4 bytes in common)"},
        {file("notes.txt").string(), "not an ELF"},
        {file("i386.elf").string(), "another machine"},
        {kImageDir + "/outside.elf", "outside flash"},
        {kImageDir + "/novectors.elf", "no vector table"},
        {kImageDir + "/badstack.elf", "initial stack pointer"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.image);
        EXPECT_EQ(o.status, 2) << c.image;
        EXPECT_TRUE(o.out.empty()) << o.out;
        // Position 0 means the message begins with the program's name and the path, with nothing
        // printed ahead of them.
        EXPECT_EQ(o.err.find("mirvex-bench: " + c.image + ": "), 0u) << o.err;
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
        // One newline in all, so the message is a single line even where several things are wrong
        // with the file.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // The name is shown escaped: no byte of it reaches the terminal as a control.
    fs::copy_file(file("notes.txt"), file("odd\x1b[2Jname.elf"));
    // The single quotes keep the shell from reading '[' as a pattern. The escape byte passes
    // through unchanged as part of the file's name.
    const Outcome odd = run("'" + file("odd\x1b[2Jname.elf").string() + "'");
    EXPECT_EQ(odd.status, 2);
    // The expected text holds a backslash followed by x1B, four printable characters in place of
    // the single byte 0x1B.
    EXPECT_EQ(odd.err.find("mirvex-bench: " + file("odd\\x1B[2Jname.elf").string() + ": "), 0u)
        << odd.err;
    EXPECT_EQ(odd.err.find('\x1b'), std::string::npos) << odd.err;
}

// The counterpart of the overlap cases above: segments whose ranges meet without sharing a byte
// are accepted. Status 1 comes from the verdict on the run, and the empty standard error shows
// that the image was not refused.
TEST_F(Program, SegmentsThatOnlyTouchLoad) {
    const Outcome o = run("--until 1ms " + kImageDir + "/overlap_none.elf");
    EXPECT_EQ(o.status, 1) << "runs, but programs no chip: " << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST_F(Program, ScriptsMustBeRegularFilesOfBoundedSize) {
    fs::create_directory(file("dir.txt"));
    ASSERT_EQ(::mkfifo(file("fifo.txt").c_str(), 0600), 0);
    std::ofstream(file("big.txt")).close();
    // One byte over 1 << 20 = 1,048,576, again to hit the limit exactly from above.
    fs::resize_file(file("big.txt"), (1u << 20) + 1);
    const struct {
        std::string script;
        const char* reason;
    } cases[] = {
        {file("missing.txt").string(), "no such file"},
        {file("dir.txt").string(), "a directory, not a regular file; give the script as a file"},
        {file("fifo.txt").string(),
         "a FIFO (named pipe), not a regular file; give the script as a file"},
        {"/dev/zero", "a character device, not a regular file; give the script as a file"},
        {file("big.txt").string(), "1048577 bytes, larger than the 1048576 bytes a script may "
                                   "have"},
    };
    for (const auto& c : cases) {
        const Outcome o = run("--script " + c.script + " " + kImage);
        EXPECT_EQ(o.status, 2) << c.script;
        // Compares the whole of standard error, so the wording, the path and the final newline are
        // all fixed. The image is valid in each case, which leaves the script as the only cause.
        EXPECT_EQ(o.err, "mirvex-bench: " + c.script + ": " + c.reason + "\n") << c.script;
    }
}

TEST_F(Program, ScriptErrorsShowRawBytesEscaped) {
    std::ofstream(file("bad.txt"), std::ios::binary) << "wait 1\nwait \x1B]0;owned\x07\xC3\n";
    const Outcome o = run("--script " + file("bad.txt").string() + " " + kImage);
    EXPECT_EQ(o.status, 2);
    // The quoted token ends ahead of the ';', so of the bad line only the escape byte, "]" and "0"
    // appear, with the first written out in hex.
    EXPECT_EQ(o.err, "mirvex-bench: " + file("bad.txt").string() +
                         ": script line 2: '\\x1B]0' is not a byte\n");
}

TEST_F(Program, TimesThatWouldWrapAreRefused) {
    // 1152921504606 s in cycles wraps a 64-bit count round to a small one.
    for (const char* args :
         {"--until 1152921504606s", "--raise-irq 5@1152921504606s", "--until 18446744073709551615c",
          "--limit 1152921504606s", "--until 99999999999999999999ns"}) {
        const Outcome o = run(std::string(args) + " " + kImage);
        EXPECT_EQ(o.status, 2) << args << ": " << o.out;
        EXPECT_NE(o.err.find("longer than the 1000000 s"), std::string::npos) << args << o.err;
    }
}

// Zero is the one number accepted without a unit; the usage test below has "--until 5" refused.
// The whole JSON must match, not only the cycle count.
TEST_F(Program, UntilZeroWithOrWithoutAUnitIsTheStateAtReset) {
    const Outcome bare = run("--json --until 0 " + kImage);
    const Outcome unit = run("--json --until 0ms " + kImage);
    EXPECT_EQ(bare.status, 1) << bare.err; // nothing ran, so no word latched
    EXPECT_EQ(bare.status, unit.status);
    EXPECT_EQ(bare.out, unit.out);
    EXPECT_EQ(nlohmann::json::parse(bare.out)["time"]["cycles"], 0);
}

// Each entry is followed by a valid image, so the options alone cause the refusal. Some are
// malformed values, such as "soon" for a time. Others are well formed but not accepted as given,
// such as "--history 5s" by itself or "--trace" together with "--console stdio".
TEST_F(Program, BadUsageIsStatusTwo) {
    for (const char* args :
         {"--until soon", "--until 5", "--raise-irq 40", "--raise-irq 5@later", "--limit 0s",
          "--no-such-option", "a.elf b.elf", "--trace --console stdio",
          "--vcd /nonexistent-dir/run.vcd", "--history 5s", "--gdb 0 --history soon",
          "--save-state x.state", "--save-state x.state@soon"}) {
        const Outcome o = run(std::string(args) + " " + kImage);
        // Standard output is not checked here, only that the status is 2 and that something was
        // said on standard error.
        EXPECT_EQ(o.status, 2) << args << ": " << o.err;
        EXPECT_FALSE(o.err.empty()) << args;
    }
}

} // namespace

namespace {

TEST_F(Program, AnImageSymbolThatIsNotUtf8IsCarriedReadablyByBothReports) {
    std::string bytes = slurp(kImageDir + "/oddname.elf");
    const auto at = bytes.find("idle_named_oddly");
    ASSERT_NE(at, std::string::npos);
    // The length has to stay at 16 bytes, or everything after the name in the file would move and
    // the offsets in the ELF headers would point to the wrong places.
    bytes.replace(at, 16, "idle\xFF\xC3\x1B[2J\xC3\xA9_end"); // as long as the old name
    const fs::path image = file("odd.elf");
    std::ofstream(image, std::ios::binary) << bytes;
    // The bytes 0xFF, the first 0xC3 and 0x1B come out as hex. The first 0xC3 is followed by no
    // continuation byte, so it is invalid, while the later pair 0xC3 0xA9 is a valid character and
    // is kept as it stands.
    const std::string shown = "idle\\xFF\\xC3\\x1B[2J\xC3\xA9_end at 0x00000008";

    const Outcome text = run(image.string());
    const Outcome json = run("--json " + image.string());
    // The two forms of the report must agree on the verdict, and neither may fail on the odd name.
    // Invalid UTF-8 reaching the JSON would make the output unreadable to a parser.
    EXPECT_EQ(json.status, text.status) << json.err;
    EXPECT_EQ(text.status, 1) << "it never programs the chip";
    EXPECT_TRUE(json.err.empty()) << json.err;
    EXPECT_NE(text.out.find("Stopped: idle in " + shown), std::string::npos) << text.out;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["stop"]["where"], shown);
}

// A firmware the watchdog resets every 488.875 us: 409 resets in 200 ms, 40910 in 20 s. The
// report lists the first 256 and counts the rest, the same lines however long the run.
TEST_F(Program, CoreEventsListTheFirst256AndCountTheRest) {
    const std::string image = kImageDir + "/resets.elf";
    // One reset takes 7,822 cycles (488.875 us x 16). 200 ms is 3,200,000 cycles, which holds 409
    // whole periods, and 20 s is 320,000,000, which holds 40,910.
    for (const auto& [until, total] : {std::pair{"200ms", 409}, std::pair{"20s", 40910}}) {
        const Outcome text = run(std::string("--until ") + until + " " + image);
        EXPECT_EQ(text.status, 1) << text.err; // nothing programmed
        // The same number of lines for both lengths shows that the report does not grow with the
        // run once the list is full.
        EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 341) << until;
        EXPECT_NE(text.out.find(fmt::format("  and {} more ({} in all: 0 faults, {} watchdog "
                                            "resets, 0 lockups)\n",
                                            total - 256, total, total)),
                  std::string::npos)
            << text.out;
        const Outcome json = run(std::string("--json --until ") + until + " " + image);
        const auto j = nlohmann::json::parse(json.out);
        ASSERT_EQ(j["core_events"].size(), 256u) << until;
        EXPECT_EQ(j["core_events"][255]["kind"], "watchdog_reset");
        // Index 255 is the 256th reset, at 256 x 7,822 = 2,002,432 cycles. This shows that the
        // list keeps the first events and not the latest.
        EXPECT_EQ(j["core_events"][255]["at"], 256 * 7822u);
        EXPECT_EQ(j["core_events_total"], total);
    }
}

// The watchdog interrupts every 125 ms after bring-up; however long the run, one line says so.
class WatchdogFor : public Program, public ::testing::WithParamInterface<int> {};

TEST_P(WatchdogFor, TimeOutsAreOneLineAndOneEntryWhateverTheLength) {
    const std::string until = " --until " + std::to_string(GetParam()) + "ms ";
    const Outcome text = run(until + kImage);
    ASSERT_EQ(text.status, 0) << text.err;
    const Outcome json = run("--json" + until + kImage);
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j["watchdog"].size(), 1u) << j["watchdog"].dump();
    const auto& timeouts = j["watchdog"][0];
    const std::uint64_t first = timeouts["first"];
    // 16,000 cycles make a millisecond and 2,000,000 make 125 ms. The first time-out counts as
    // one, then each whole period after it adds another. If the first came at 2,100,000 in a run
    // of 1000 ms, the count would be 1 + 13,900,000 / 2,000,000 = 7.
    const std::uint64_t count = 1 + (GetParam() * 16'000ull - first) / 2'000'000;
    EXPECT_EQ(timeouts["count"], count);
    EXPECT_EQ(timeouts["every"], 2'000'000u);
    EXPECT_EQ(timeouts["action"], "interrupt");
    EXPECT_EQ(j["watchdog_total"], count);
    // The escape is the multiplication sign, which the report prints in front of the count.
    EXPECT_NE(
        text.out.find(fmt::format("time-out, interrupt request \u00D7{}, every 125 ms\n", count)),
        std::string::npos)
        << text.out;
    // The total is the same for all three lengths, so a new line anywhere in the report for this
    // image means changing this number.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 104)
        << "report lines"; // the gap line under the SPI frames too
}

INSTANTIATE_TEST_SUITE_P(Program, WatchdogFor, ::testing::Values(1000, 3000, 9000),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// Interrupt n is slot 16 + n; text and JSON give both, with the header's enumerator.
struct RaisedCase {
    // The number as given to --raise-irq. The slot is computed from it in the test, so the table
    // holds no second number to keep in step.
    int irq;
    const char* name;
};

class RaisedInterrupt : public Program, public ::testing::WithParamInterface<RaisedCase> {};

TEST_P(RaisedInterrupt, IsNamedWithItsNumberAndSlotInTextAndJson) {
    const RaisedCase c = GetParam();
    // For interrupt 5 this gives "EINT4_IRQn (IRQn 5, slot 21)". The same label is looked for in
    // the list of exceptions and in the verdict.
    const std::string label = fmt::format("{} (IRQn {}, slot {})", c.name, c.irq, 16 + c.irq);
    const std::string args = fmt::format("--raise-irq {}@1ms {}", c.irq, kImage);
    const Outcome text = run(args);
    EXPECT_EQ(text.status, 1);
    const auto at = text.out.find("Exceptions taken: ");
    ASSERT_NE(at, std::string::npos) << text.out;
    // Cut down to the one line that lists the exceptions, so a match elsewhere in the report
    // cannot satisfy the next two checks.
    const std::string taken = text.out.substr(at, text.out.find('\n', at) - at);
    EXPECT_NE(taken.find("UART_IRQn (IRQn 17, slot 33) in UART_Int_Handler \u00D71"),
              std::string::npos)
        << taken;
    EXPECT_NE(taken.find(label + " in Default_Int_Handler \u00D71"), std::string::npos) << taken;
    EXPECT_NE(text.out.find("hung in a handler: " + label + " spins in Default_Int_Handler"),
              std::string::npos)
        << text.out;

    const auto j = nlohmann::json::parse(run("--json " + args).out);
    const nlohmann::json entry = {{"slot", 16 + c.irq},
                                  {"irqn", c.irq},
                                  {"name", c.name},
                                  {"handler", "Default_Int_Handler"}};
    // The two JSON objects share four keys. Only the list of exceptions adds a count, so the plain
    // entry is kept for the comparison with the active exception at the end.
    nlohmann::json counted = entry;
    counted["count"] = 1;
    // Two entries: the UART interrupt, taken once and returned from, and the raised one that never
    // returns.
    EXPECT_EQ(j["exceptions_taken"].size(), 2u) << j["exceptions_taken"].dump();
    EXPECT_NE(std::find(j["exceptions_taken"].begin(), j["exceptions_taken"].end(), counted),
              j["exceptions_taken"].end())
        << j["exceptions_taken"].dump();
    EXPECT_EQ(j["stop"]["active_exception"], entry);
}

INSTANTIATE_TEST_SUITE_P(Program, RaisedInterrupt,
                         ::testing::Values(RaisedCase{5, "EINT4_IRQn"}, RaisedCase{9, "WDT_IRQn"},
                                           RaisedCase{18, "SPI0_IRQn"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Interrupt 10 (slot 26) is reserved: its vector table word is 0, no handler's address. Taking
// it is a usage fault on the vector, which escalates to HardFault; HardFault_Handler spins, and
// the run ends there with the fault named and status 1: in the power-on image during the
// bring-up delay, before any word went out, and in the console image while its first prompt
// waits for a reply, after the power-on load.
struct ReservedSlotCase {
    const char* name;
    std::string image;
    // The time of the request, in the form --raise-irq takes after the '@'.
    const char* at;
    std::size_t frames; // SPI frames before the fault
};

class ReservedSlot : public Program, public ::testing::WithParamInterface<ReservedSlotCase> {};

TEST_P(ReservedSlot, TakingItFaultsIntoHardFaultHandlerWithStatusOne) {
    const ReservedSlotCase& c = GetParam();
    const std::string args = fmt::format("--raise-irq 10@{} {}", c.at, c.image);
    // Vector 26 is 16 + 10. The text appears in three places: the cause line, the verdict and the
    // JSON's event. It is kept in one string so that all three are held to the same wording.
    const std::string cause = "usage fault: vector 26 is 0x00000000, not Thumb code";
    const Outcome text = run(args);
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    // The first and last entries are beginnings only: the address after "0x" and whatever follows
    // the cause are left open. The interrupt number of HardFault follows the same rule as the
    // others, 3 - 16 = -13.
    for (const std::string& line :
         std::vector<std::string>{"Stopped: halted in handler in HardFault_Handler at 0x",
                                  "HardFault_IRQn (IRQn -13, slot 3) in HardFault_Handler \u00D71",
                                  "Cause: " + cause + "\n",
                                  "Result: the firmware faulted (1 fault; the first: " + cause}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }

    const Outcome json = run("--json " + args);
    EXPECT_EQ(json.status, 1) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["stop"]["reason"], "halted in handler");
    const nlohmann::json hard_fault = {
        {"slot", 3}, {"irqn", -13}, {"name", "HardFault_IRQn"}, {"handler", "HardFault_Handler"}};
    EXPECT_EQ(j["stop"]["active_exception"], hard_fault) << j["stop"].dump();
    // Exactly one event: the escalation to HardFault is not listed as a fault of its own.
    ASSERT_EQ(j["core_events"].size(), 1u) << j["core_events"].dump();
    EXPECT_EQ(j["core_events"][0]["kind"], "fault");
    EXPECT_EQ(j["core_events"][0]["what"], cause);
    // Tells the two cases apart: 0 frames when the fault comes during the delay, 5 when the load
    // had gone out.
    EXPECT_EQ(j["spi_frames"].size(), c.frames) << j["spi_frames"].dump();
}

// The images are copied into the parameters while this file's globals are being set up. That works
// because the header defines both paths earlier in the same translation unit.
INSTANTIATE_TEST_SUITE_P(Program, ReservedSlot,
                         ::testing::Values(ReservedSlotCase{"PowerOnImage", kImage, "1ms", 0},
                                           ReservedSlotCase{"ConsoleImage", kConsoleImage, "500ms",
                                                            5}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The core's state where a run ends other than idle: registers, the stacked frame, the cause
// and the call chain, by name and source line.
namespace {

using mvx::bench::Image;

const std::string kFaultImage = kImageDir + "/fault.elf";

// The line of `text` in the test image's source, as its line table numbers it.
int source_line(const std::string& text) {
    // Finds the line by its text, so that edits to the assembly source do not force new line
    // numbers on the test. The first line containing the text wins, so a search string must not
    // occur earlier, in a comment for instance.
    std::istringstream lines(slurp(std::string(MIRVEX_TEST_IMAGE_SOURCES) + "/fault.S"));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.find(text) != std::string::npos) {
            return number;
        }
    }
    // Lines count from 1, so 0 matches no real line and a text that has gone from the source shows
    // up as a failed comparison.
    return 0;
}

TEST_F(Program, AFaultReportsRegistersStackedFrameCauseAndTheCallChainByLine) {
    // The addresses are read from the same image the bench runs, so the expectations follow when
    // the image is laid out afresh.
    const Image image = Image::load(kFaultImage);
    const std::uint32_t inner = *image.symbol_address("inner");
    const std::uint32_t middle = *image.symbol_address("middle");
    const Outcome json = run("--json " + kFaultImage);
    ASSERT_EQ(json.status, 1) << json.err;
    const auto s = nlohmann::json::parse(json.out)["core_state"];
    ASSERT_TRUE(s.is_object()) << json.out;

    // inner set r0, r2 and r3 before its load; outer, middle and reset set r4 to r7.
    const std::pair<const char*, std::uint32_t> registers[] = {
        {"r0", 0xA0}, {"r2", 0xA2}, {"r3", 0x30000000}, {"r4", 0x44},
        {"r5", 0x55}, {"r6", 0x66}, {"r7", 0x77},       {"lr", 0xFFFFFFF9}};
    for (const auto& [name, value] : registers) {
        EXPECT_EQ(s["registers"][name], value) << name;
    }
    EXPECT_EQ(s["stack"], "MSP");
    EXPECT_EQ(s["registers"]["pc"], *image.symbol_address("hardfault"));
    const auto& frame = s["exception_frame"];
    // The frame starts where the stack pointer stands, because the handler has pushed nothing
    // since entry.
    EXPECT_EQ(frame["address"], s["registers"]["sp"]);
    EXPECT_EQ(frame["r0"], 0xA0u);
    EXPECT_EQ(frame["r3"], 0x30000000u);
    EXPECT_EQ(frame["return_address"], inner) << "the block that made the access";
    // The call is the 4-byte bl at middle + 4, so it returns to middle + 8. Bit 0 is set because
    // the core marks Thumb code that way in lr.
    EXPECT_EQ(frame["lr"], (middle + 4 + 4) | 1u) << "just after middle's bl inner";
    EXPECT_EQ(frame["xpsr"].get<std::uint32_t>() & (1u << 24), 1u << 24) << "Thumb";
    EXPECT_EQ(s["cause"]["what"], "bus fault: read of unmapped address 0x30000000 (4 bytes)");
    EXPECT_EQ(s["cause"]["function"], "inner");

    // Each caller's frame is at its call, named by function and line; every one confirmed.
    const struct {
        const char* function;
        int line;
    } chain[] = {{"hardfault", source_line("b hardfault")},
                 {"inner", source_line("movs r0, #0xA0")},
                 {"middle", source_line("bl inner")},
                 {"outer", source_line("bl middle")},
                 {"reset", source_line("bl outer")}};
    // Fatal, since the loop below indexes the report's chain by the length of the expected one.
    ASSERT_EQ(s["call_chain"].size(), std::size(chain)) << s["call_chain"].dump(1);
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        const auto& f = s["call_chain"][i];
        EXPECT_EQ(f["function"], chain[i].function) << i;
        EXPECT_EQ(f["source"]["line"], chain[i].line) << i << " " << f.dump();
        // Run from the build folder: the source shown from the project's root; its whole path
        // beside it.
        EXPECT_EQ(f["source"]["file"], "tests/bench/images/fault.S") << f.dump();
        EXPECT_EQ(f["source"]["path"], std::string(MIRVEX_TEST_IMAGE_SOURCES) + "/fault.S")
            << f.dump();
        EXPECT_FALSE(f["guessed"]) << f.dump();
    }
    EXPECT_NE(s["call_chain_end"].get<std::string>().find("stack's top"), std::string::npos);

    const Outcome text = run(kFaultImage);
    // The text report must show the same facts as the JSON. The caller appears at middle+0x4, the
    // address of the call, whereas the stacked lr checked further down holds the address after it.
    for (const std::string& line : std::vector<std::string>{
             "Core at the stop (handler mode, HardFault_IRQn (IRQn -13, slot 3))\n",
             "  r0  0x000000A0  r1  0x00000000  r2  0x000000A2  r3  0x30000000\n",
             "Cause: bus fault: read of unmapped address 0x30000000 (4 bytes)\n",
             fmt::format("  at 0x{:08X} in inner+0x0 (tests/bench/images/fault.S:", inner),
             fmt::format("  #2  0x{:08X}  middle+0x4 (", middle + 4),
             "return address on the stack at 0x", "the unwind stops at the stack's top"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    EXPECT_NE(text.out.find(
                  fmt::format("lr  0x{:08X}  return address 0x{:08X}", (middle + 8) | 1u, inner)),
              std::string::npos)
        << text.out;
}

// Paths as a user finds them from where the bench runs: the image and the sources under the
// current folder relative to it, the sources of this checkout relative to its root.
TEST_F(Program, PathsAreShownFromTheCurrentFolderOrTheProjectsRoot) {
    const fs::path image = file("fault.elf");
    fs::copy_file(kFaultImage, image);
    const std::string sources = MIRVEX_TEST_IMAGE_SOURCES;
    // In the first case the bench runs beside the image, so the image is named by its file name
    // alone. In the second it runs in the source folder, so the source loses its directories. The
    // empty image text there matches anything, as only the source is of interest.
    const struct {
        fs::path folder;
        const char* image;
        const char* source;
    } cases[] = {{dir_, "Mirvex bench: fault.elf\n", " (tests/bench/images/fault.S:"},
                 {sources, "", " (fault.S:"}};
    for (const auto& c : cases) {
        const Outcome o = run(image.string(), c.folder);
        ASSERT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(o.out.starts_with(c.image)) << c.folder << "\n" << o.out;
        EXPECT_NE(o.out.find(fmt::format("  #2  0x{:08X}  middle+0x4{}",
                                         *Image::load(kFaultImage).symbol_address("middle") + 4,
                                         c.source)),
                  std::string::npos)
            << c.folder << "\n"
            << o.out;
        // The full path of the source folder may not appear anywhere in the text, whichever folder
        // the bench was started from.
        EXPECT_EQ(o.out.find(sources), std::string::npos) << o.out;
    }
    // Unlike the text, the JSON keeps the image's path exactly as it was passed, even though the
    // bench runs in that very folder.
    const auto j = nlohmann::json::parse(run("--json " + image.string(), dir_).out);
    EXPECT_EQ(j["image"], image.string()) << "as given";
}

// The image faults a second time inside its HardFault handler, where the core can take no further
// fault and locks up. The cause must name this second fault.
TEST_F(Program, ALockupReportsTheFaultInHardFaultAndTheSameChain) {
    const Outcome o = run("--json " + kImageDir + "/fault_lockup.elf");
    ASSERT_EQ(o.status, 1) << o.err;
    const auto j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["stop"]["reason"], "lockup");
    const auto& s = j["core_state"];
    EXPECT_EQ(s["cause"]["what"],
              "lockup: bus fault: read of unmapped address 0x30000004 (4 bytes)");
    EXPECT_EQ(s["cause"]["function"], "hardfault");
    // The live register belongs to the second fault and the frame to the first: 0x30000004 against
    // 0x30000000. The lockup stacks no frame of its own, so the chain still runs through the
    // original one.
    EXPECT_EQ(s["registers"]["r3"], 0x30000004u);
    EXPECT_EQ(s["exception_frame"]["r3"], 0x30000000u) << "the frame of the first fault";
    std::vector<std::string> functions;
    for (const auto& f : s["call_chain"]) {
        functions.push_back(f["function"]);
    }
    const std::vector<std::string> expected{"hardfault", "inner", "middle", "outer", "reset"};
    EXPECT_EQ(functions, expected) << s["call_chain"].dump(1);
}

// A leftover return address lies on the stack between outer's frame and the real return to reset.
// The unwinder lists it but marks it as guessed, since the call ahead of it leads to middle and
// not to outer, and then goes on to find reset.
TEST_F(Program, AStaleReturnAddressIsAGuessAndTheRealCallerIsStillConfirmed) {
    const std::string image = kImageDir + "/fault_stale.elf";
    const auto s = nlohmann::json::parse(run("--json " + image).out)["core_state"];
    std::vector<std::pair<std::string, bool>> chain;
    for (const auto& f : s["call_chain"]) {
        chain.emplace_back(f["function"], f["guessed"]);
    }
    const std::vector<std::pair<std::string, bool>> expected{
        {"hardfault", false}, {"inner", false}, {"middle", false},
        {"outer", false},     {"stale", true},  {"reset", false}};
    EXPECT_EQ(chain, expected) << s["call_chain"].dump(1);
    // The address and name as the report prints them, for the note that explains why the entry was
    // doubted.
    const std::string middle =
        fmt::format("0x{:08X} middle", *Image::load(image).symbol_address("middle"));
    const Outcome text = run(image);
    EXPECT_NE(text.out.find("  (guessed)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("guessed: its call goes to " + middle + ", not to outer\n"),
              std::string::npos)
        << text.out;
}

// Which ends show the core's state, and what the chain shows at each.
struct StopCase {
    const char* name;
    const char* args;
    // False for a run that settled, where the JSON holds null and the text has no such section.
    // The last two fields are then not looked at.
    bool shown;
    const char* mode;  // the text report's "Core at the stop (...)"
    const char* cause; // part of the cause, or "" for none
};

class StopState : public Program, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopState, ShowsTheCoreWhereTheRunDidNotSettle) {
    const StopCase& c = GetParam();
    const Outcome json = run(std::string("--json ") + c.args + " " + kImage);
    const auto j = nlohmann::json::parse(json.out);
    const Outcome text = run(std::string(c.args) + " " + kImage);
    if (!c.shown) {
        EXPECT_TRUE(j["core_state"].is_null()) << j["core_state"].dump();
        EXPECT_EQ(text.out.find("Core at the stop"), std::string::npos);
        return;
    }
    const auto& s = j["core_state"];
    ASSERT_TRUE(s.is_object()) << json.out;
    // The same program counter is given in two sections of the report, which must not disagree.
    EXPECT_EQ(s["registers"]["pc"], j["stop"]["pc"]);
    EXPECT_EQ(s["stack"], "MSP");
    EXPECT_TRUE(s["source_lines"]);
    EXPECT_NE(text.out.find(std::string("Core at the stop (") + c.mode + ")\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  r12 0x"), std::string::npos);
    EXPECT_NE(text.out.find(" (MSP)  lr  0x"), std::string::npos);
    // An end that is not a failure, such as the time limit, has a null cause and not an empty
    // object.
    if (*c.cause == '\0') {
        EXPECT_TRUE(s["cause"].is_null());
    } else {
        EXPECT_NE(s["cause"]["what"].get<std::string>().find(c.cause), std::string::npos)
            << s["cause"].dump();
    }
    // Wherever it stopped, the chain reaches main and the run time that called it, each call
    // confirmed, with a source line from the image's DWARF.
    const auto& chain = s["call_chain"];
    // Needed before the next line: with fewer than two entries, size() - 2 would wrap round to a
    // huge index.
    ASSERT_GE(chain.size(), 2u) << chain.dump(1);
    EXPECT_EQ(chain[chain.size() - 2]["function"], "main") << chain.dump(1);
    EXPECT_EQ(chain.back()["function"], "__mirvex_runtime_start");
    for (const auto& f : chain) {
        EXPECT_FALSE(f["guessed"]) << f.dump();
        EXPECT_TRUE(f["source"].is_object()) << f.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Program, StopState,
    ::testing::Values(StopCase{"Idle", "", false, "", ""},
                      StopCase{"TimeLimit", "--until 20ms", true, "thread mode", ""},
                      StopCase{"DefaultHandler", "--raise-irq 5@1ms", true,
                               "handler mode, EINT4_IRQn (IRQn 5, slot 21)",
                               "EINT4_IRQn (IRQn 5, slot 21) was taken and its handler "
                               "Default_Int_Handler spins"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, AHandlerHaltUnwindsThroughTheStackedFrameIntoTheDriverCalls) {
    // At 22697 cycles (1.4186 ms) of board time the core polls SPISTA for the first word's
    // bytes.
    const auto j = nlohmann::json::parse(run("--json --raise-irq 5@22697c " + kImage).out);
    const auto& s = j["core_state"];
    std::vector<std::string> functions;
    for (const auto& f : s["call_chain"]) {
        // A frame without a known function is written as "?", so that it fails the comparison
        // visibly and does not throw in the conversion.
        functions.push_back(f["function"].is_null() ? "?" : f["function"].get<std::string>());
    }
    // Interrupted inside SpiSta, called from SpiFunction, called from the unnamed namespace's
    // ExchangeWord (a call backwards in flash), called from DataTransferZorvan, from main.
    const std::vector<std::string> expected{
        "Default_Int_Handler",   "SpiSta",
        "SpiFunction",           "(anonymous namespace)::ExchangeWord",
        "DataTransferZorvan",    "main",
        "__mirvex_runtime_start"};
    EXPECT_EQ(functions, expected) << s["call_chain"].dump(1);
    // Default_Int_Handler has stacked nothing of its own, so the frame lies right at the stack
    // pointer and the unwind can start from it.
    EXPECT_EQ(s["exception_frame"]["address"], s["registers"]["sp"]);
}

// The trace names the function that made each access and keeps to the blocks asked for.
struct TraceCase {
    const char* name;
    const char* option;
    // The register blocks that must appear, without regard to order. The test turns them into a
    // set.
    std::vector<std::string> blocks;
};

class TraceOf : public Program, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceOf, ListsOnlyTheBlocksAskedForEachWithItsFunction) {
    const TraceCase& c = GetParam();
    const Image image = Image::load(kImage);
    const Outcome o = run(std::string("--json ") + c.option + " " + kImage);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto trace = nlohmann::json::parse(o.out)["trace"];
    std::set<std::string> seen;
    for (const auto& e : trace) {
        const std::string reg = e["register"];
        // Takes the part ahead of the dot: "SPI0.SPITX" gives "SPI0".
        seen.insert(reg.substr(0, reg.find('.')));
        // The function holds the block the access came from.
        const std::uint32_t block = e["block_pc"];
        const std::string function = e["function"];
        EXPECT_EQ(image.symbol_at(block), function) << e.dump();
    }
    // Equality of the two sets works both ways: a block that was not asked for fails the test, and
    // so does one that was asked for but left no access.
    EXPECT_EQ(seen, std::set<std::string>(c.blocks.begin(), c.blocks.end()));

    const Outcome text = run(std::string(c.option) + " " + kImage);
    // The text's total must equal the number of entries in the JSON for the same option, so the
    // filter acts alike on both.
    EXPECT_NE(text.out.find(fmt::format("({} register accesses)", trace.size())),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Program, TraceOf,
    ::testing::Values(
        TraceCase{"All", "--trace", {"CLKCTL", "WDT", "GP0", "GP1", "SPI0", "UART", "NVIC"}},
        TraceCase{"SpiAndUart", "--trace-only SPI0,UART", {"SPI0", "UART"}},
        TraceCase{"Watchdog", "--trace-only WDT", {"WDT"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, TraceLinesNameTheDriverFunctionThatMadeTheAccess) {
    const Outcome o = run("--trace-only SPI0,UART " + kImage);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* entry :
         {"W8  0x40004008 SPI0.SPITX                   <- 0x04        in SpiTx at 0x",
          "W16 0x40005028 UART.COMDIV                  <- 0x0008      in UrtCfg at 0x",
          "R16 0x40004010 SPI0.SPICON                  -> 0x09C3      in SpiFifoFlush at 0x"}) {
        EXPECT_NE(o.out.find(entry), std::string::npos) << entry << "\n" << o.out.substr(0, 3000);
    }
    EXPECT_EQ(o.out.find("WDT."), std::string::npos);
    EXPECT_EQ(o.out.find("(block 0x"), std::string::npos) << "every access has its instruction";
}

// The disassembler's mnemonic at each address of an image's code ("strh.w", "ldrbne").
std::map<std::uint32_t, std::string> mnemonics(const std::string& image, const fs::path& out) {
    const std::string command =
        std::string(MIRVEX_ARM_OBJDUMP) + " -d " + image + " >" + out.string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::map<std::uint32_t, std::string> at;
    std::istringstream lines(slurp(out));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, code, mnemonic;
        // The disassembler separates address, code and mnemonic by tabs. Section headings and
        // symbol lines lack the three fields or the colon and are dropped. A line "1a4:", "8003",
        // "strh" becomes the entry 0x1a4 with "strh", as stoul stops at the colon.
        if (std::getline(fields, address, '\t') && std::getline(fields, code, '\t') &&
            std::getline(fields, mnemonic, '\t') && address.ends_with(':')) {
            at[static_cast<std::uint32_t>(std::stoul(address, nullptr, 16))] = mnemonic;
        }
    }
    return at;
}

// What a load or store mnemonic moves: 'R' or 'W' and the width of one access; 0 for none.
std::pair<char, unsigned> transfer_of(const std::string& mnemonic) {
    // Drops a width suffix, so "strh.w" is handled as "strh". That suffix gives the size of the
    // instruction's encoding, not of the data.
    const std::string m = mnemonic.substr(0, mnemonic.find('.'));
    if (m.starts_with("push") || m.starts_with("stm")) {
        // These move several registers, and each one is traced as a 32-bit access of its own.
        return {'W', 32};
    }
    if (m.starts_with("pop") || m.starts_with("ldm")) {
        return {'R', 32};
    }
    if (!m.starts_with("ldr") && !m.starts_with("str")) {
        // Matches neither direction the caller expects, so an access traced to an instruction that
        // moves no data fails there.
        return {0, 0};
    }
    const std::string rest = m.substr(3);
    // Works on what follows the first three letters: "ldrsb" leaves "sb" and "ldrbne" leaves
    // "bne", both 8 bits, "strh" leaves "h" for 16, and a bare "ldr" leaves nothing and counts as
    // 32.
    const unsigned width = rest.starts_with("b") || rest.starts_with("sb")   ? 8
                           : rest.starts_with("h") || rest.starts_with("sh") ? 16
                                                                             : 32;
    return {m[0] == 'l' ? 'R' : 'W', width};
}

struct SiteCase {
    const char* name;
    std::string image;
    const char* args;
    const char* function; // one function the trace must name
};

class TracedSites : public Program, public ::testing::WithParamInterface<SiteCase> {};

// Checks the trace against the disassembly of the same image. Every entry's address must be the
// start of an instruction, and that instruction must move data in the direction and width the
// trace gives.
TEST_P(TracedSites, EveryAccessIsGivenTheLoadOrStoreThatMadeIt) {
    const SiteCase& c = GetParam();
    const auto code = mnemonics(c.image, file("disassembly"));
    const Outcome o = run(std::string("--json --trace ") + c.args + " " + c.image);
    const auto trace = nlohmann::json::parse(o.out)["trace"];
    ASSERT_FALSE(trace.empty()) << o.err;
    std::set<std::string> functions;
    for (const auto& e : trace) {
        // Fatal because the conversion on the next line would throw on null. A null here means the
        // bench could not tie the access to one instruction.
        ASSERT_FALSE(e["pc"].is_null()) << e.dump();
        const std::uint32_t pc = e["pc"];
        const auto found = code.find(pc);
        // An address in the middle of an instruction, or outside the disassembled code, is not in
        // the map and ends the test here.
        ASSERT_NE(found, code.end()) << e.dump();
        const auto [dir, width] = transfer_of(found->second);
        EXPECT_EQ(dir, e["dir"] == "read" ? 'R' : 'W') << found->second << " " << e.dump();
        EXPECT_EQ(width, e["width"]) << found->second << " " << e.dump();
        functions.insert(e["function"].get<std::string>());
    }
    // Guards against a trace that is consistent but covers the wrong part of the run: the
    // byte-sending function of the port in question must be in it.
    EXPECT_TRUE(functions.contains(c.function)) << o.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Program, TracedSites,
                         ::testing::Values(SiteCase{"PowerOn", kImage, "", "SpiTx"},
                                           SiteCase{"ConsoleBanner", kConsoleImage, "--until 40ms",
                                                    "UrtTx"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, AnUnknownTraceBlockIsRefusedWithTheValidNames) {
    // A wrong name beside a right one, a right name in the wrong case, and no name at all. The
    // quotes in the command keep the last one as an empty argument; without them the image's path
    // would be taken as the list.
    for (const char* blocks : {"SPI0,SPI9", "spi0", ""}) {
        const Outcome o = run(std::string("--trace-only '") + blocks + "' " + kImage);
        EXPECT_EQ(o.status, 2) << blocks;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_NE(o.err.find("the blocks are CLKCTL, WDT, GP0, GP1, GP2, SPI0, UART, NVIC\n"),
                  std::string::npos)
            << o.err;
    }
}

} // namespace
