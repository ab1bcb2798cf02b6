// The register trace, written as the run goes rather than kept: each access one line of the
// text report, or one element of the JSON report's "trace" array. The bench's memory so stays
// the same however many accesses a run makes; the output grows with them, as asked.
//
// Each access names the code that made it: the instruction (AccessSites finds it in the
// running block, whose start is all the engine gives) and the function holding it; where no
// load or store of the block gives the access, the block's start. A trace may be limited to
// some register blocks ("SPI0", "UART": the names the report's register list uses).
#pragma once

#include "Board.h"
#include "bench/core/AccessSites.h"
#include "bench/core/Emulator.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mvx::bench {

class TraceWriter final : public model::BoardObserver {
  public:
    enum class Form : std::uint8_t { Text, Json };

    // Writes to `out`, which the caller keeps open; names come from `board`'s tables, the code
    // that made each access from `core` (none named without one). With `blocks` only the
    // accesses to registers of those blocks are written and counted.
    TraceWriter(std::FILE* out, const model::Board& board, Form form,
                const Emulator* core = nullptr, std::vector<std::string> blocks = {});
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void on_access(const model::Access& a) override;

    // Writes out what is buffered; the report's next section may follow.
    void flush();
    std::uint64_t count() const { return count_; }

  private:
    struct Named {
        std::string name;
        bool shown; // in one of the blocks asked for
    };
    const Named& name_of(const model::Access& a);
    const std::string& function_of(std::uint32_t pc);

    std::FILE* out_;
    const model::Board& board_;
    Form form_;
    const Emulator* core_;
    std::optional<AccessSites> sites_;
    std::vector<std::string> blocks_;
    std::unordered_map<std::uint64_t, Named> names_;
    std::unordered_map<std::uint32_t, std::string> functions_; // as the form writes them
    fmt::memory_buffer buffer_;
    std::uint64_t count_ = 0;
};

// The register blocks a trace may be limited to, in the board's order: "CLKCTL", ..., "NVIC".
std::vector<std::string> block_names(const model::Board& board);

} // namespace mvx::bench
