// The run report: for a person (text) and as one JSON document with the same content.
#pragma once

#include "BenchRun.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace mvx::bench {

struct ReportOptions {
    bool trace = false; // every register access, in order
};

nlohmann::json report_json(const BenchRun& run, const ReportOptions& options);
void print_report(std::ostream& out, const BenchRun& run, const ReportOptions& options);

// "SPI0.SPICON", or for a bit-band alias word "T3CON bit 5 (bit-band)"; "" when unknown.
std::string register_name(const std::vector<model::RegisterValue>& registers,
                          std::uint32_t address);

} // namespace mvx::bench
