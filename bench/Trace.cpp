/*
 * Turns each register access into a line of text or a JSON element. on_access() gets the name
 * through a cache, formats into a memory buffer and hands that to the output once it reaches
 * kFlushAt, so anything else written to the same file needs a flush() first. The JSON form writes
 * only the elements and the commas between them; the enclosing brackets are the caller's.
 */
#include "Trace.h"

#include "TimeSpec.h"

#include <iterator>

namespace mvx::bench {

namespace {

constexpr std::uint32_t kPeripheralBase = 0x40000000u;
constexpr std::uint32_t kBitBandBase = 0x42000000u;
constexpr std::uint32_t kBitBandEnd = 0x44000000u;
constexpr std::size_t kFlushAt = 1u << 16;
// Names looked up once per address; an image that reaches more addresses is named per access.
constexpr std::size_t kNamesKept = 4096;

} // namespace

std::string register_name(const std::vector<model::RegisterValue>& registers,
                          std::uint32_t address) {
    for (const model::RegisterValue& r : registers) {
        if (r.address == address) {
            return r.block + "." + r.name;
        }
    }
    if (address >= kBitBandBase && address < kBitBandEnd) {
        const std::uint32_t offset = address - kBitBandBase;
        // Each peripheral byte has 32 alias bytes, one 4-byte word per bit. Alias 0x42000034 has
        // offset 52: byte 1, bit 5. In a 32-bit register at 0x40000000 that is reported as bit 13.
        const std::uint32_t byte = kPeripheralBase + offset / 32;
        const unsigned bit = (offset / 4) % 8;
        for (const model::RegisterValue& r : registers) {
            if (byte >= r.address && byte < r.address + r.width / 8) {
                return fmt::format("{}.{} bit {} (bit-band)", r.block, r.name,
                                   (byte - r.address) * 8 + bit);
            }
        }
    }
    return "";
}

// The snapshot is taken once; only its names, addresses and widths are used, so its ageing values
// do not matter.
TraceWriter::TraceWriter(std::FILE* out, const model::Board& board, Form form)
    : out_(out), board_(board), form_(form), registers_(board.snapshot()) {}

TraceWriter::~TraceWriter() {
    // The last partial buffer goes out here, so `out` must stay open until the writer is
    // destroyed.
    flush();
}

// The board's own tables name every plain register, write-only ones included; bit-band
// alias words are named from the register list.
const std::string& TraceWriter::name_of(const model::Access& a) {
    // The direction takes the low bit because the board is asked for a name per direction; 64 bits
    // keep the shifted address whole.
    const std::uint64_t key = (std::uint64_t{a.address} << 1) | (a.dir == model::Dir::Write);
    if (const auto it = names_.find(key); it != names_.end()) {
        return it->second;
    }
    std::string name = board_.register_name(a.address, a.dir);
    if (name.empty()) {
        name = register_name(registers_, a.address);
    }
    // Emptying the cache ends every reference returned earlier, so a caller must finish with a
    // name before asking for the next.
    if (names_.size() >= kNamesKept) {
        names_.clear();
    }
    return names_.emplace(key, std::move(name)).first->second;
}

void TraceWriter::on_access(const model::Access& a) {
    const std::string& name = name_of(a);
    const bool read = a.dir == model::Dir::Read;
    auto out = std::back_inserter(buffer_);
    if (form_ == Form::Text) {
        fmt::format_to(out, "{:>16}  {}{:<2} 0x{:08X} {:<28} {} 0x{:0{}X}\n", format_time(a.at),
                       read ? "R" : "W", a.width, a.address, name.empty() ? "(no register)" : name,
                       read ? "->" : "<-", a.value, a.width / 4);
    } else {
        // The names are the board's own, plain ASCII without quotes or backslashes.
        fmt::format_to(out,
                       "{}\n    {{\"address\": {}, \"at\": {}, \"dir\": \"{}\", \"register\": "
                       "\"{}\", \"value\": {}, \"width\": {}}}",
                       count_ == 0 ? "" : ",", a.address, a.at, read ? "read" : "write", name,
                       a.value, a.width);
    }
    // Counted after formatting, since a count of 0 is what leaves the comma off the first JSON
    // element.
    ++count_;
    if (buffer_.size() >= kFlushAt) {
        flush();
    }
}

void TraceWriter::flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
}

} // namespace mvx::bench
