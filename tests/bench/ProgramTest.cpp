// mirvex-bench as a program: exit statuses, messages for bad input, the report, the
// waveform as sigrok-cli decodes it, and runs repeating bit for bit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

const std::string kProgram = MIRVEX_BENCH_PROGRAM;
const std::string kImage = MIRVEX_FIRMWARE_IMAGE;
const std::string kImageDir = MIRVEX_TEST_IMAGE_DIR;
const std::string kConsoleImage = (fs::path(kImage).parent_path() / "ZorvanConsole.elf").string();

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
  protected:
    Program()
        : dir_(fs::temp_directory_path() /
               ("mirvex-bench-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(dir_);
    }
    ~Program() override { fs::remove_all(dir_); }

    Outcome run(const std::string& args) const {
        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        // A guard against a bench that blocks: killed after a minute, whatever it does.
        const std::string command = "timeout -k 5 60 " + kProgram + " " + args + " >" +
                                    out.string() + " 2>" + err.string() + " </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    fs::path file(const std::string& name) const { return dir_ / name; }

    fs::path dir_;
};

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
    EXPECT_EQ(j["time"]["cycles"], j["time"]["instructions"]);
}

TEST_F(Program, TheWaveformDecodedBySigrokGivesTheTwentyBytes) {
    const fs::path vcd = file("run.vcd");
    ASSERT_EQ(run("--vcd " + vcd.string() + " " + kImage).status, 0);
    const fs::path decoded = file("decoded");
    const std::string command =
        "sigrok-cli -I vcd -i " + vcd.string() +
        " -P spi:clk=spi0_sclk:mosi=spi0_mosi:miso=spi0_miso:cs=spi0_cs:cpol=0:cpha=0"
        " -A spi=mosi-data >" +
        decoded.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(decoded);
    std::istringstream lines(slurp(decoded));
    std::string bytes;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.rfind(' ');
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
            bytes += (bytes.empty() ? "" : " ") + line.substr(line.rfind(' ') + 1);
        }
    }
    return bytes;
}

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
        sent += fmt::format("{}{:02X}", sent.empty() ? "" : " ", static_cast<unsigned char>(c));
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(decoded_bytes(slurp(decoded), "uart-1: "), sent);

    // What sigrok-cli walks: one sample per time unit of the dump.
    const std::string dump = slurp(vcd);
    EXPECT_NE(dump.find("$timescale 100 ns $end"), std::string::npos);
    const auto last_stamp = std::stoull(dump.substr(dump.rfind('#') + 1));
    const auto j = nlohmann::json::parse(run("--json --send 'wait 0x04' " + kConsoleImage).out);
    const double seconds = j["time"]["seconds"];
    EXPECT_LE(static_cast<double>(last_stamp) / seconds, 1.0e7) << "samples per emulated second";
}

TEST_F(Program, TwoRunsGiveTheSameReportAndWaveformBitForBit) {
    ASSERT_EQ(run("--json --trace --vcd " + file("a.vcd").string() + " " + kImage).status, 0);
    const std::string first = slurp(file("stdout"));
    ASSERT_EQ(run("--json --trace --vcd " + file("b.vcd").string() + " " + kImage).status, 0);
    EXPECT_EQ(slurp(file("stdout")), first);
    EXPECT_EQ(slurp(file("a.vcd")), slurp(file("b.vcd")));
    EXPECT_FALSE(slurp(file("a.vcd")).empty());
}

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
    EXPECT_GE(j["time"]["cycles"].get<std::uint64_t>(), 320000u);
    EXPECT_LT(j["time"]["cycles"].get<std::uint64_t>(), 320000u + 64);
}

TEST_F(Program, AnotherInterruptHaltsInDefaultIntHandlerWithStatusOne) {
    const Outcome o = run("--raise-irq 5@1ms " + kImage);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("halted in handler in Default_Int_Handler"), std::string::npos) << o.out;
}

TEST_F(Program, BadInputIsOneClearMessageAndStatusTwo) {
    std::ofstream(file("notes.txt")) << "not an image\n";
    std::ofstream(file("big.elf")).close();
    fs::resize_file(file("big.elf"), (16u << 20) + 1);
    std::string arm = slurp(kImage);
    arm[18] = 3; // e_machine: EM_386
    arm[19] = 0;
    std::ofstream(file("i386.elf"), std::ios::binary) << arm;
    fs::create_directory(file("dir.elf"));
    ASSERT_EQ(::mkfifo(file("fifo.elf").c_str(), 0600), 0) << "no writer ever opens it";
    const struct {
        std::string image;
        const char* reason;
    } cases[] = {
        {file("missing.elf").string(), "no such file"},
        {file("dir.elf").string(), "a directory, not a regular file"},
        {file("fifo.elf").string(), "a FIFO (named pipe), not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {file("big.elf").string(), "16777217 bytes, larger than the 16777216 bytes"},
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
        EXPECT_EQ(o.err.find("mirvex-bench: " + c.image + ": "), 0u) << o.err;
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

TEST_F(Program, SegmentsThatOnlyTouchLoad) {
    const Outcome o = run("--until 1ms " + kImageDir + "/overlap_none.elf");
    EXPECT_EQ(o.status, 1) << "runs, but programs no chip: " << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST_F(Program, ScriptsMustBeRegularFilesOfBoundedSize) {
    fs::create_directory(file("dir.txt"));
    ASSERT_EQ(::mkfifo(file("fifo.txt").c_str(), 0600), 0);
    std::ofstream(file("big.txt")).close();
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
        EXPECT_EQ(o.err, "mirvex-bench: " + c.script + ": " + c.reason + "\n") << c.script;
    }
}

TEST_F(Program, ScriptErrorsShowRawBytesEscaped) {
    std::ofstream(file("bad.txt"), std::ios::binary) << "wait 1\nwait \x1B]0;owned\x07\xC3\n";
    const Outcome o = run("--script " + file("bad.txt").string() + " " + kImage);
    EXPECT_EQ(o.status, 2);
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

TEST_F(Program, UntilZeroWithOrWithoutAUnitIsTheStateAtReset) {
    const Outcome bare = run("--json --until 0 " + kImage);
    const Outcome unit = run("--json --until 0ms " + kImage);
    EXPECT_EQ(bare.status, 1) << bare.err; // nothing ran, so no word latched
    EXPECT_EQ(bare.status, unit.status);
    EXPECT_EQ(bare.out, unit.out);
    EXPECT_EQ(nlohmann::json::parse(bare.out)["time"]["cycles"], 0);
}

TEST_F(Program, BadUsageIsStatusTwo) {
    for (const char* args : {"--until soon", "--until 5", "--raise-irq 40", "--raise-irq 5@later",
                             "--limit 0s", "--no-such-option", "a.elf b.elf",
                             "--trace --console stdio", "--vcd /nonexistent-dir/run.vcd"}) {
        const Outcome o = run(std::string(args) + " " + kImage);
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
    bytes.replace(at, 16, "idle\xFF\xC3\x1B[2J\xC3\xA9_end"); // as long as the old name
    const fs::path image = file("odd.elf");
    std::ofstream(image, std::ios::binary) << bytes;
    const std::string shown = "idle\\xFF\\xC3\\x1B[2J\xC3\xA9_end at 0x00000008";

    const Outcome text = run(image.string());
    const Outcome json = run("--json " + image.string());
    EXPECT_EQ(json.status, text.status) << json.err;
    EXPECT_EQ(text.status, 1) << "it never programs the chip";
    EXPECT_TRUE(json.err.empty()) << json.err;
    EXPECT_NE(text.out.find("Stopped: idle in " + shown), std::string::npos) << text.out;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["stop"]["where"], shown);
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
    const std::uint64_t count = 1 + (GetParam() * 16'000ull - first) / 2'000'000;
    EXPECT_EQ(timeouts["count"], count);
    EXPECT_EQ(timeouts["every"], 2'000'000u);
    EXPECT_EQ(timeouts["action"], "interrupt");
    EXPECT_EQ(j["watchdog_total"], count);
    EXPECT_NE(
        text.out.find(fmt::format("time-out, interrupt request \u00D7{}, every 125 ms\n", count)),
        std::string::npos)
        << text.out;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 83) << "report lines";
}

INSTANTIATE_TEST_SUITE_P(Program, WatchdogFor, ::testing::Values(1000, 3000, 9000));

// Interrupt n is slot 16 + n; text and JSON give both, with the header's enumerator.
struct RaisedCase {
    int irq;
    const char* name;
};

class RaisedInterrupt : public Program, public ::testing::WithParamInterface<RaisedCase> {};

TEST_P(RaisedInterrupt, IsNamedWithItsNumberAndSlotInTextAndJson) {
    const RaisedCase c = GetParam();
    const std::string label = fmt::format("{} (IRQn {}, slot {})", c.name, c.irq, 16 + c.irq);
    const std::string args = fmt::format("--raise-irq {}@1ms {}", c.irq, kImage);
    const Outcome text = run(args);
    EXPECT_EQ(text.status, 1);
    const auto at = text.out.find("Exceptions taken: ");
    ASSERT_NE(at, std::string::npos) << text.out;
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
    nlohmann::json counted = entry;
    counted["count"] = 1;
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

} // namespace
