// The register trace, written as the run goes rather than kept: each access one line of the
// text report, or one element of the JSON report's "trace" array. The bench's memory so stays
// the same however many accesses a run makes; the output grows with them, as asked.
#pragma once

#include "Board.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace mvx::bench {

class TraceWriter final : public model::BoardObserver {
  public:
    enum class Form : std::uint8_t { Text, Json };

    // Writes to `out`, which the caller keeps open; names come from `board`'s tables.
    TraceWriter(std::FILE* out, const model::Board& board, Form form);
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void on_access(const model::Access& a) override;

    // Writes out what is buffered; the report's next section may follow.
    void flush();
    std::uint64_t count() const { return count_; }

  private:
    const std::string& name_of(const model::Access& a);

    std::FILE* out_;
    const model::Board& board_;
    Form form_;
    std::vector<model::RegisterValue> registers_; // for the bit-band alias words
    std::unordered_map<std::uint64_t, std::string> names_;
    fmt::memory_buffer buffer_;
    std::uint64_t count_ = 0;
};

// "SPI0.SPICON", or for a bit-band alias word "T3CON bit 5 (bit-band)"; "" when unknown.
std::string register_name(const std::vector<model::RegisterValue>& registers,
                          std::uint32_t address);

} // namespace mvx::bench
