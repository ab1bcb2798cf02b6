#include "bench/record/Trace.h"

#include "ReadableText.h"
#include "RegisterMap.h"
#include "bench/record/TimeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace mvx::bench {

namespace {

constexpr std::size_t kFlushAt = 1u << 16;
// Names looked up once per address; an image that reaches more addresses is named per access.
constexpr std::size_t kNamesKept = 4096;

// A name where the direction reaches no register: a write to a read-only register under
// that register ("WDT.T3VAL"), an alias word under the readable register that holds its bit
// ("WDT.T3CON bit 5 (bit-band)"); "" where neither is.
std::string fallback_name(std::uint32_t address) {
    if (const auto r = regs::register_at(address, model::Dir::Read)) {
        return regs::label(*r);
    }
    if (!map::is_bit_band_alias(address)) {
        return "";
    }
    const auto b = regs::aliased_register_bit(address);
    return b && readable(b->ref.reg->access) ? regs::label(*b) : "";
}

} // namespace

std::vector<std::string> block_names(const model::Board& board) {
    std::vector<std::string> names;
    for (const model::RegisterValue& r : board.snapshot()) {
        if (std::find(names.begin(), names.end(), r.block) == names.end()) {
            names.push_back(r.block);
        }
    }
    return names;
}

TraceWriter::TraceWriter(std::FILE* out, const model::Board& board, Form form, const Emulator* core,
                         std::vector<std::string> blocks)
    : out_(out), board_(board), form_(form), core_(core), blocks_(std::move(blocks)) {
    if (core_ != nullptr) {
        sites_.emplace(core_->running_block());
    }
}

TraceWriter::~TraceWriter() {
    flush();
}

// The board's own tables name every register the access reaches, write-only ones included.
const TraceWriter::Named& TraceWriter::name_of(const model::Access& a) {
    const std::uint64_t key = (std::uint64_t{a.address} << 1) | (a.dir == model::Dir::Write);
    if (const auto it = names_.find(key); it != names_.end()) {
        return it->second;
    }
    std::string name = board_.register_name(a.address, a.dir);
    if (name.empty()) {
        name = fallback_name(a.address);
    }
    const std::string block = name.substr(0, name.find('.'));
    const bool shown =
        blocks_.empty() ||
        (!name.empty() && std::find(blocks_.begin(), blocks_.end(), block) != blocks_.end());
    if (names_.size() >= kNamesKept) {
        names_.clear();
    }
    return names_.emplace(key, Named{std::move(name), shown}).first->second;
}

// The function holding `pc`, as the form writes it: a JSON string or null, or plain text.
const std::string& TraceWriter::function_of(std::uint32_t pc) {
    if (const auto it = functions_.find(pc); it != functions_.end()) {
        return it->second;
    }
    const std::string name = text::readable_text(core_->image().symbol_at(pc));
    std::string written = form_ == Form::Json
                              ? (name.empty() ? "null" : nlohmann::json(name).dump())
                              : (name.empty() ? "no function" : name);
    if (functions_.size() >= kNamesKept) {
        functions_.clear();
    }
    return functions_.emplace(pc, std::move(written)).first->second;
}

void TraceWriter::on_access(const model::Access& a) {
    const Named& named = name_of(a);
    if (!named.shown) {
        return;
    }
    const std::string& name = named.name;
    const bool read = a.dir == model::Dir::Read;
    const std::uint32_t block = core_ != nullptr ? core_->block_start() : 0;
    const std::optional<std::uint32_t> site = sites_ ? sites_->site_of(a) : std::nullopt;
    const bool exact = site.has_value();
    const std::uint32_t pc = site.value_or(block);
    auto out = std::back_inserter(buffer_);
    if (form_ == Form::Text) {
        fmt::format_to(out, "{:>16}  {}{:<2} 0x{:08X} {:<28} {} 0x{:0{}X}", format_time(a.at),
                       read ? "R" : "W", a.width, a.address, name.empty() ? "(no register)" : name,
                       read ? "->" : "<-", a.value, a.width / 4);
        if (core_ != nullptr) {
            fmt::format_to(out, "{:{}}  in {}", "", 8 - a.width / 4, function_of(pc));
            if (exact) {
                fmt::format_to(out, " at 0x{:08X}", pc);
            } else {
                fmt::format_to(out, " (block 0x{:08X})", block);
            }
        }
        fmt::format_to(out, "\n");
    } else {
        // The names are the board's own, plain ASCII without quotes or backslashes.
        fmt::format_to(out,
                       "{}\n    {{\"address\": {}, \"at\": {}, \"dir\": \"{}\", \"register\": "
                       "\"{}\", \"value\": {}, \"width\": {}",
                       count_ == 0 ? "" : ",", a.address, a.at, read ? "read" : "write", name,
                       a.value, a.width);
        if (core_ != nullptr) {
            fmt::format_to(out, ", \"pc\": {}, \"block_pc\": {}, \"function\": {}",
                           exact ? std::to_string(pc) : "null", block, function_of(pc));
        }
        fmt::format_to(out, "}}");
    }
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
