// The report's building blocks: the one
// numbering of exceptions (slot and IRQn, named by the device header's enumerator), the
// core's state at a bkpt, the firmware's UART output as lines, and source paths as shown.
#include "bench/report/Report.h"
#include "SourceLines.h"
#include "bench/core/ExceptionName.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace mvx::bench {
namespace {

TEST(ExceptionLabel, GivesNameIrqnAndSlot) {
    const struct {
        int slot;
        const char* label;
    } cases[] = {
        {3, "HardFault_IRQn (IRQn -13, slot 3)"}, {11, "SVCall_IRQn (IRQn -5, slot 11)"},
        {7, "reserved (IRQn -9, slot 7)"},        {16, "WUT_IRQn (IRQn 0, slot 16)"},
        {25, "WDT_IRQn (IRQn 9, slot 25)"},       {26, "reserved (IRQn 10, slot 26)"},
        {33, "UART_IRQn (IRQn 17, slot 33)"},     {54, "PWM_PAIR2_IRQn (IRQn 38, slot 54)"},
        {55, "reserved (IRQn 39, slot 55)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exception_label(c.slot), c.label);
    }
}

TEST(CoreStateReport, ABkptStopNamesTheBreakpointWhereTheCoreHalted) {
    BenchRun run(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf");
    RunOptions to_idle;
    to_idle.until = 1000;
    ASSERT_EQ(run.emulator().run(to_idle).reason, StopReason::Idle);
    run.emulator().call(*run.image().symbol_address("breakpoint"), {},
                        *run.image().symbol_address("idle"));
    ASSERT_EQ(run.run(BenchOptions{}).reason, StopReason::BreakpointInstruction);
    const auto s = report_json(run)["core_state"];
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["cause"]["what"], "breakpoint instruction (bkpt #42)");
    EXPECT_EQ(s["cause"]["pc"], *run.image().symbol_address("bkpt_at"));
    EXPECT_EQ(s["registers"]["pc"], *run.image().symbol_address("bkpt_at"));
    EXPECT_TRUE(s["exception_frame"].is_null()) << "thread mode";
    EXPECT_EQ(s["call_chain"][0]["pc"], *run.image().symbol_address("bkpt_at"));
}

// The report's UART section for what the firmware sent, given as the bytes of the run.
std::string uart_section(std::string_view sent) {
    BenchRun run(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf");
    Cycles at = 0;
    for (const char c : sent) {
        run.recorder().on_uart_tx(++at, static_cast<std::uint8_t>(c));
    }
    std::ostringstream report;
    print_report(report, run, nullptr);
    const std::string text = report.str();
    const auto start = text.find("\nUART: ");
    const auto end = text.find("Watchdog events:");
    return start == std::string::npos || end == std::string::npos
               ? text
               : text.substr(start + 1, end - start - 1);
}

TEST(UartReport, TheFirmwaresOutputIsShownAsItsLinesEscaped) {
    EXPECT_EQ(uart_section(" Zorvan console\r\n\r\n 0x00 to 0x0F\r\n\x1B[2J\rgone\n Type"),
              "UART: 49 bytes sent, 0 received\n"
              "  |  Zorvan console\n"
              "  |\n"
              "  |  0x00 to 0x0F\n"
              "  | \\x1B[2J\\x0Dgone\n"
              "  |  Type\n");
    EXPECT_EQ(uart_section(""), "UART: 0 bytes sent, 0 received\n");
}

TEST(UartReport, ALongOutputShowsItsFirstLinesAndCountsTheRest) {
    std::string sent;
    for (int i = 1; i <= 100; ++i) {
        sent += "line " + std::to_string(i) + "\r\n";
    }
    sent += "prompt "; // no line end yet: a line too
    const std::string section = uart_section(sent);
    EXPECT_NE(section.find("  | line 30\n"), std::string::npos) << section;
    EXPECT_EQ(section.find("line 31"), std::string::npos) << section;
    EXPECT_NE(section.find("  \u2026 and 71 more lines (--transcript FILE writes every byte)\n"),
              std::string::npos)
        << section;
    EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 32) << section;
}

// Line errors and modem changes: a line in the text only when there were any (the empty
// run's section above has none), counts always in the JSON, each received byte's fault.
TEST(UartReport, CountsLineErrorsAndModemChanges) {
    BenchRun run(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf");
    Recorder& rec = run.recorder();
    rec.on_uart_rx(10, 0x00, false, model::LineFault::Break);
    rec.on_uart_rx(20, 0x41, true, model::LineFault::Framing);
    rec.on_uart_rx(30, 0x42, false, model::LineFault::None);
    rec.on_uart_modem(40, 0x10);
    rec.on_uart_modem(50, 0x00);
    std::ostringstream report;
    print_report(report, run, nullptr);
    EXPECT_NE(report.str().find("UART: 0 bytes sent, 3 received\n"
                                "UART line: 1 break, 1 framing error, 0 parity errors, 1 overrun; "
                                "2 modem input changes\n"),
              std::string::npos)
        << report.str();
    const nlohmann::json j = report_json(run);
    EXPECT_EQ(j["uart_line_errors"],
              (nlohmann::json{{"breaks", 1}, {"framing", 1}, {"parity", 0}, {"overruns", 1}}));
    EXPECT_EQ(j["uart_modem_changes"], 2);
    EXPECT_EQ(j["uart_rx"][0]["line_error"], "break");
    EXPECT_EQ(j["uart_rx"][1]["line_error"], "framing");
    EXPECT_TRUE(j["uart_rx"][2]["line_error"].is_null());
}

TEST(SourcePath, ShownFromTheCurrentFolderOrTheProjectsRootWhenUnderOne) {
    const struct {
        const char* path;
        const char* current;
        const char* shown;
    } cases[] = {
        {"/src/mirvex/startup/mirvex.S", "/src/mirvex", "startup/mirvex.S"},
        {"/src/mirvex/startup/mirvex.S", "/src/mirvex/startup", "mirvex.S"},
        {"/src/mirvex/startup/mirvex.S", "/src/mirvex/build/host", "startup/mirvex.S"},
        {"/src/mirvex/startup/mirvex.S", "/tmp", "startup/mirvex.S"},
        {"/src/mirvex/startup/mirvex.S", "/", "startup/mirvex.S"},
        {"/src/mirvex/build/firmware/../../app/main.cpp", "/tmp", "app/main.cpp"},
        {"/src/mirvexother/app/main.cpp", "/tmp", "/src/mirvexother/app/main.cpp"},
        {"/usr/lib/gcc/arm-none-eabi/include/stdint.h", "/tmp",
         "/usr/lib/gcc/arm-none-eabi/include/stdint.h"},
        {"/usr/lib/gcc/arm-none-eabi/include/stdint.h", "/usr/lib",
         "gcc/arm-none-eabi/include/stdint.h"},
        {"startup/mirvex.S", "/tmp", "startup/mirvex.S"},
        {"/src/mirvex/startup/mirvex.S", "", "startup/mirvex.S"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_path(c.path, c.current, "/src/mirvex"), c.shown)
            << c.path << " from " << c.current;
    }
}

// The file at the image's path is replaced by another image once the run is loaded: the
// call chain's source lines (text and JSON) are still those of the image that ran.
TEST(CoreStateReport, SourceLinesComeFromTheImageLoadedWhateverItsFileBecomes) {
    const std::filesystem::path image =
        std::filesystem::temp_directory_path() /
        ("mirvex-report-swapped-" + std::to_string(::getpid()) + ".elf");
    std::filesystem::copy_file(std::string(MIRVEX_TEST_IMAGE_DIR) + "/fault.elf", image,
                               std::filesystem::copy_options::overwrite_existing);
    BenchRun run(image.string());
    std::filesystem::copy_file(MIRVEX_FIRMWARE_IMAGE, image,
                               std::filesystem::copy_options::overwrite_existing);
    run.run(BenchOptions{});
    std::ostringstream report;
    print_report(report, run, nullptr);
    const auto chain = report_json(run)["core_state"]["call_chain"];
    std::filesystem::remove(image);
    EXPECT_NE(report.str().find(" in inner+0x0 (tests/bench/images/fault.S:"), std::string::npos)
        << report.str();
    ASSERT_EQ(chain.size(), 5u) << chain.dump();
    for (const auto& frame : chain) {
        ASSERT_TRUE(frame["source"].is_object()) << frame.dump();
        EXPECT_EQ(frame["source"]["file"], "tests/bench/images/fault.S") << frame.dump();
    }
}

// discard.elf: a dropped function's rows lie at 0 to 0x18, over the vector table and the code
// of reset (at 8, lines 16 to 19): no address may take one of its lines (10 to 14).
TEST(SourceLinesAt, NoAddressTakesALineOfAFunctionTheLinkerDropped) {
    const SourceLines lines(
        Image::load(std::string(MIRVEX_TEST_IMAGE_DIR) + "/discard.elf").file_bytes());
    ASSERT_TRUE(lines.available());
    EXPECT_FALSE(lines.at(0).has_value()) << "the vector table is no source line";
    EXPECT_FALSE(lines.at(4).has_value());
    bool some = false;
    for (std::uint32_t a = 8; a < 0x20; a += 2) {
        if (const auto line = lines.at(a)) {
            some = true;
            EXPECT_GE(line->line, 16) << "at 0x" << std::hex << a;
            EXPECT_TRUE(line->path.ends_with("discard.c")) << line->path;
        }
    }
    EXPECT_TRUE(some) << "reset's own lines are found";
}

} // namespace
} // namespace mvx::bench
