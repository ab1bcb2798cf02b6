// The run report: for a person (text) and as one JSON document with the same content.
// Lists that grow with the run are summarised (the first entries and the count of all; the
// watchdog's time-outs as runs of equal spacing), so the report's length depends on what was
// asked, not on how long the run was. With --trace the register accesses stream out while the
// run goes (TraceWriter): the report's opening is written before the run, the rest after it.
#pragma once

#include "bench/record/Trace.h"
#include "bench/run/BenchRun.h"

#include "ReadableText.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ostream>
#include <string_view>

namespace mvx::bench {

// Text: the image, the core and its timing and, with a trace, the trace section's title, for
// before the run.
void print_report_opening(std::ostream& out, const std::string& image_path,
                          const TimingOptions& timing, bool trace);
// "Cortex-M3 at 16 MHz, board timing (...)" or "..., one cycle per instruction".
std::string core_line(const TimingOptions& timing);
// "board timing", "board timing with 2 flash wait states" or "instruction timing".
std::string timing_label(const TimingOptions& timing);
// The bench's options that give `timing`: "--timing instructions" or "--timing board
// --flash-wait-states N".
std::string timing_arguments(const TimingOptions& timing);
// Text: everything after the opening; `trace` is the run's trace writer or null.
void print_report(std::ostream& out, const BenchRun& run, const TraceWriter* trace);

// JSON: the document's opening and, with a trace, the opening of its "trace" array.
void print_json_opening(std::FILE* out, bool trace);
// JSON: the rest of the document, `extra` members (the console's) merged in.
void print_json_report(std::FILE* out, const BenchRun& run, bool trace,
                       const nlohmann::json& extra);
nlohmann::json report_json(const BenchRun& run);

// Text from the image (symbol names, the path) as the report shows it in both forms.
using text::readable_text;

} // namespace mvx::bench
