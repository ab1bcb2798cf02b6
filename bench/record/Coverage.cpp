/*
 * Turns the counts of a CoverageTally into lcov text and joins them with a tracefile already on
 * disk. ImageCoverage does the measuring: its constructor spreads block runs over a table with one
 * slot per halfword of flash and gives each slot a source line, then records() folds both tables
 * into per-file records. serialise prints such records and TracefileReader parses them back, so
 * that merge can add two sets key by key. write_coverage runs the whole path: measure, read what
 * is there, merge if asked, write a temporary file, rename it.
 */
#include "bench/record/Coverage.h"

#include "ElfFile.h"
#include "InputFile.h"
#include "ReadableText.h"
#include "SourceLines.h"
#include "bench/core/BlockCost.h"
#include "bench/core/ThumbDecode.h"
#include "bench/record/Fnv1a.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace mvx::bench {

namespace {

constexpr unsigned kSymbolFunction = 2; // STT_FUNC

// In records made from the image, `line` is that of the function's first instruction and `count`
// that instruction's runs. In records read from a tracefile `line` stays 0, since FN lines are
// skipped there and merge takes only the count.
struct Function {
    int line;
    std::uint64_t count;
};
struct FileRecord {
    // A line that has code but never ran is present with 0; a line without code is absent. The DA
    // and LF output depends on that difference.
    std::map<int, std::uint64_t> lines;
    std::map<std::string, Function> functions;
    // (line, block, branch): block numbers the branch instructions of a line in address
    // order, branch 0 is taken, 1 not taken; nothing when the instruction never ran.
    std::map<std::tuple<int, int, int>, std::optional<std::uint64_t>> branches;
};
using Records = std::map<std::string, FileRecord>;

// The image's flash code as the core fetches it, and the counts of its instructions.
struct Code {
    std::uint32_t origin;
    std::vector<std::uint8_t> bytes;
    // Compares by subtraction because address + size could wrap: 0xFFFFFFF0 + 0x20 is 0x10 in 32
    // bits. The range includes the 4 padding bytes that the constructor appends to the flash.
    bool has(std::uint32_t address, std::uint32_t size) const {
        return address >= origin && address - origin <= bytes.size() &&
               size <= bytes.size() - (address - origin);
    }
    // The address must have passed has() first: below the origin the offset would wrap, and
    // subspan has no defined result past the end.
    std::span<const std::uint8_t> at(std::uint32_t address) const {
        return std::span(bytes).subspan(address - origin);
    }
};

// B<cond>, CBZ, CBNZ at the start of `code` (4 bytes readable for a 32-bit one).
bool is_conditional_branch(std::span<const std::uint8_t> code) {
    const auto t = decode_thumb(code, 0);
    return t && t->kind == ThumbKind::branch && t->conditional;
}

// A merged count: one that would pass 2^64-1 stays there rather than wrap to a small one.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    // The test subtracts from the maximum, so it cannot overflow itself. With a = 2^64-2 and b = 3
    // the room left is 1, 3 is more, and the result is 2^64-1.
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Keeps references to the tally and to the image's symbols, so both must outlive it. All tables
// are filled by the constructor; records() only reads them.
class ImageCoverage {
  public:
    ImageCoverage(const Image& image, const CoverageTally& tally);
    Records records() const;

  private:
    void add_runs(std::uint32_t start, std::uint32_t size, std::uint64_t count);
    void map_lines(const std::vector<LineRow>& rows);
    bool in_function(std::uint32_t address) const;
    // Instructions start on even addresses, so origin + 6 is slot 3. An address below the origin
    // would wrap to a huge index: check it with has() before.
    std::size_t slot(std::uint32_t address) const { return (address - code_.origin) >> 1; }

    const CoverageTally& tally_;
    const std::vector<elf::Symbol>& symbols_;
    Code code_;
    std::vector<std::uint64_t> runs_;   // per halfword: runs of the instruction starting there
    std::vector<std::int32_t> line_of_; // per halfword: index into lines_, -1 for none
    // Each (path, line) pair has one index, given in order of first appearance; line_ids_ finds
    // the index of a pair, lines_ the pair of an index.
    std::vector<std::pair<std::string, int>> lines_;
    std::map<std::pair<std::string, int>, std::int32_t> line_ids_;
};

ImageCoverage::ImageCoverage(const Image& image, const CoverageTally& tally)
    : tally_(tally), symbols_(image.elf().symbols()) {
    // starts() has one entry more than the flash has halfwords: 5 entries mean 4 halfwords, a
    // length of 8 bytes.
    const std::uint32_t length = static_cast<std::uint32_t>(tally.starts().size() - 1) * 2;
    code_.origin = tally.origin();
    code_.bytes.assign(length + 4, 0); // room to read past a last 16-bit instruction
    for (const LoadChunk& c : image.chunks()) {
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            // Widened to 64 bits so that a chunk at the top of the address space does not wrap
            // round to low addresses and land in the flash copy.
            const std::uint64_t a = std::uint64_t{c.address} + i;
            // Bytes of chunks outside the tallied range are dropped; flash that no chunk covers
            // stays 0.
            if (a >= code_.origin && a - code_.origin < length) {
                code_.bytes[a - code_.origin] = c.bytes[i];
            }
        }
    }
    // Two spare slots match the 4 spare bytes of code_, so every address that has(a, 2) accepts
    // also has a slot in both tables. The code bytes must be in place by now: add_runs decodes
    // them to find where instructions start.
    runs_.assign(length / 2 + 2, 0);
    line_of_.assign(length / 2 + 2, -1);
    for (std::size_t i = 0; i < tally.starts().size(); ++i) {
        const CoverageTally::Start& s = tally.starts()[i];
        if (s.count != 0) {
            add_runs(code_.origin + static_cast<std::uint32_t>(i) * 2, s.size, s.count);
        }
    }
    // These keys hold the start address itself in the high 32 bits and the block's size in the low
    // 32, unlike the index used above: 0x000001000000000A is a block of 10 bytes at 0x100. The
    // counts add to those of the same start.
    for (const auto& [key, count] : tally.other_sizes()) {
        add_runs(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), count);
    }
    for (const std::vector<LineRow>& rows : image.source_lines().line_tables()) {
        map_lines(rows);
    }
}

// Counts a block whole or not at all: one that does not fit in the code is left out. Otherwise it
// steps from instruction to instruction, with the length taken from the code itself.
void ImageCoverage::add_runs(std::uint32_t start, std::uint32_t size, std::uint64_t count) {
    if (!code_.has(start, size)) {
        return;
    }
    for (std::uint32_t a = start; a < start + size;) {
        // Only the first halfword of an instruction is counted. A block of 6 bytes run 3 times, a
        // 16-bit instruction and then a 32-bit one, adds 3 to its first and second slots and
        // nothing to its third.
        runs_[slot(a)] += count;
        a += thumb_instruction_bytes(code_.at(a));
    }
}

bool ImageCoverage::in_function(std::uint32_t address) const {
    return std::any_of(symbols_.begin(), symbols_.end(), [&](const elf::Symbol& s) {
        // Bit 0 of an ARM function symbol marks Thumb code and is no part of the address. A value
        // of 0x101 with size 8 covers 0x100 to 0x107. A symbol of size 0 still matches at its
        // start.
        const std::uint32_t start = s.value & ~1u;
        return s.type == kSymbolFunction && address >= start &&
               (address - start < s.size || address == start);
    });
}

// A sequence of rows counts only when a function of the image holds its start: the line
// rows of functions the linker discarded keep their unrelocated addresses (0 and up), which
// would land on the vector table or on code of other functions.
void ImageCoverage::map_lines(const std::vector<LineRow>& rows) {
    std::size_t begin = 0;
    // Each pass that gets beyond the check below handles one sequence, the rows from `begin` to
    // the end row. Rows after the last end row belong to no finished sequence and map nothing.
    for (std::size_t end = 0; end < rows.size(); ++end) {
        if (!rows[end].ends_sequence) {
            continue;
        }
        const std::uint32_t first = rows[begin].address;
        // std::min makes the size 0 when the end lies below the start, where a plain subtraction
        // would wrap; the comparison after it then rejects the sequence, as it does an empty one.
        const bool keep =
            code_.has(first, rows[end].address - std::min(first, rows[end].address)) &&
            rows[end].address > first && in_function(first);
        std::int32_t current = -1;
        std::uint32_t from = first;
        // Gives the halfwords from `from` up to but not including `to` to the current line. It
        // does nothing before the first usable row, or when two rows share an address, which is
        // how the later of them wins.
        auto assign = [&](std::uint32_t to) {
            for (std::uint32_t a = from; current >= 0 && a < to && code_.has(a, 2); a += 2) {
                line_of_[slot(a)] = current;
            }
        };
        for (std::size_t i = begin; keep && i <= end; ++i) {
            const LineRow& r = rows[i];
            // The end row's address is the first one past the sequence; it closes the last line's
            // range and names no line itself.
            if (r.ends_sequence) {
                assign(r.address);
            } else if (r.is_statement && r.line > 0) {
                // Of several rows at one address the last is the one in force.
                assign(r.address);
                const auto key = std::make_pair(r.path, r.line);
                auto [it, added] =
                    line_ids_.try_emplace(key, static_cast<std::int32_t>(lines_.size()));
                if (added) {
                    lines_.push_back(key);
                }
                current = it->second;
                from = r.address;
            }
        }
        begin = end + 1;
    }
}

// Works in three steps: counts per line, then the map of code and data, then functions with their
// branches. The last needs the second, so that constants among the code are not taken for
// branches.
Records ImageCoverage::records() const {
    Records records;
    std::vector<std::uint64_t> line_runs(lines_.size(), 0);
    std::vector<bool> has_code(lines_.size(), false);
    for (std::size_t h = 0; h < line_of_.size(); ++h) {
        if (line_of_[h] >= 0) {
            has_code[line_of_[h]] = true;
            // A line's count is that of its busiest instruction, not the sum: four instructions
            // run 10 times each give 10. The unused slot of a 32-bit instruction's second half
            // holds 0 and so cannot change the maximum.
            line_runs[line_of_[h]] = std::max(line_runs[line_of_[h]], runs_[h]);
        }
    }
    for (std::size_t id = 0; id < lines_.size(); ++id) {
        // A line can have an index and yet no halfword, when another row at the same address
        // replaced it. It is left out rather than shown as code that never ran.
        if (has_code[id]) {
            records[lines_[id].first].lines[lines_[id].second] = line_runs[id];
        }
    }
    // Thumb code and data in the image: the ARM mapping symbols $t and $d mark them.
    std::map<std::uint32_t, bool> data_from;
    for (const elf::Symbol& s : symbols_) {
        if (s.name == "$d" || s.name.starts_with("$d.")) {
            data_from[s.value] = true;
        } else if (s.name == "$t" || s.name.starts_with("$t.")) {
            data_from[s.value & ~1u] = false;
        }
    }
    // The nearest mapping symbol at or below the address decides, and with none there it counts as
    // code. With $t at 0x100, $d at 0x110 and $t at 0x118, 0x112 is data and 0x118 is code again.
    auto is_data = [&](std::uint32_t a) {
        auto it = data_from.upper_bound(a);
        return it != data_from.begin() && std::prev(it)->second;
    };
    std::map<std::uint32_t, bool> decoded; // function starts already walked
    // The next free block number of each source line, shared by all functions: code of one line
    // that appears in several functions gets a number for each branch instruction.
    std::map<std::pair<std::string, int>, int> branches_on_line;
    std::vector<const elf::Symbol*> functions;
    for (const elf::Symbol& s : symbols_) {
        if (s.type == kSymbolFunction) {
            functions.push_back(&s);
        }
    }
    // Block numbers are handed out during this walk, so address order ties them to the image
    // alone. A merge relies on this: the same branch must get the same key in each run.
    std::sort(functions.begin(), functions.end(),
              [](const elf::Symbol* a, const elf::Symbol* b) { return a->value < b->value; });
    for (const elf::Symbol* s : functions) {
        const std::uint32_t start = s->value & ~1u;
        // A symbol of size 0 must still have one halfword in range, as its slot is read. Functions
        // without a source line, such as those built without line information, are not reported.
        if (!code_.has(start, std::max<std::uint32_t>(s->size, 2)) || line_of_[slot(start)] < 0) {
            continue;
        }
        const auto& [path, line] = lines_[line_of_[slot(start)]];
        records[path].functions[s->name] = Function{line, runs_[slot(start)]};
        // Each alias has its own function record by now, but walking the same code again would
        // give its branches a second set of block numbers.
        if (!decoded.emplace(start, true).second) {
            continue; // an alias of a function already walked
        }
        for (std::uint32_t a = start; a < start + s->size;) {
            const unsigned bytes = thumb_instruction_bytes(code_.at(a));
            if (!is_data(a) && line_of_[slot(a)] >= 0 && is_conditional_branch(code_.at(a))) {
                const auto& [branch_path, branch_line] = lines_[line_of_[slot(a)]];
                const int block = branches_on_line[{branch_path, branch_line}]++;
                // The tally files a block's end under the address just past its last instruction.
                // For a branch at offset 8 that is slot 5 when it has 16 bits and slot 6 when it
                // has 32.
                const CoverageTally::End& end = tally_.ends()[slot(a + bytes)];
                // Keeps a branch that was never reached (no value, printed as -) apart from one
                // that ran but never went this way (0).
                const bool ran = runs_[slot(a)] != 0;
                auto& branches = records[branch_path].branches;
                branches[{branch_line, block, 0}] = ran ? std::optional(end.taken) : std::nullopt;
                branches[{branch_line, block, 1}] =
                    ran ? std::optional(end.fell_through) : std::nullopt;
            }
            // Data is passed one halfword at a time: its bits could look like a 32-bit
            // instruction, and a step of 4 could then jump over the first instruction behind it.
            a += is_data(a) ? 2 : bytes;
        }
    }
    return records;
}

std::string serialise(const std::string& test_name, const Records& records) {
    std::string out;
    for (const auto& [path, r] : records) {
        out += fmt::format("TN:{}\nSF:{}\n", test_name, path);
        // The map is ordered by name; this list puts the functions in order of line, then name,
        // for both the FN and the FNDA lines.
        std::vector<std::pair<int, std::string>> by_line;
        for (const auto& [name, f] : r.functions) {
            by_line.emplace_back(f.line, name);
        }
        std::sort(by_line.begin(), by_line.end());
        std::size_t hit = 0;
        for (const auto& [line, name] : by_line) {
            out += fmt::format("FN:{},{}\n", line, name);
        }
        for (const auto& [line, name] : by_line) {
            const std::uint64_t count = r.functions.at(name).count;
            out += fmt::format("FNDA:{},{}\n", count, name);
            hit += count != 0 ? 1 : 0;
        }
        out += fmt::format("FNF:{}\nFNH:{}\n", by_line.size(), hit);
        hit = 0;
        for (const auto& [key, count] : r.branches) {
            const auto& [line, block, branch] = key;
            out += fmt::format("BRDA:{},{},{},{}\n", line, block, branch,
                               count ? std::to_string(*count) : "-");
            // A way counts as hit only with a count above 0, while BRF counts every entry, those
            // that never ran included.
            hit += count && *count != 0 ? 1 : 0;
        }
        out += fmt::format("BRF:{}\nBRH:{}\n", r.branches.size(), hit);
        hit = 0;
        for (const auto& [line, count] : r.lines) {
            out += fmt::format("DA:{},{}\n", line, count);
            hit += count != 0 ? 1 : 0;
        }
        out += fmt::format("LF:{}\nLH:{}\nend_of_record\n", r.lines.size(), hit);
    }
    return out;
}

std::string shown(std::string_view text) {
    return text::readable_text(text);
}

// The text of `path`, nothing when it does not exist or is empty; refused (before it is
// opened) when it is a FIFO, a device, a directory or larger than kMaxTracefileBytes.
std::optional<std::string> existing(const std::string& path) {
    struct stat info = {};
    // Only a missing file counts as none. After any other stat failure the read below is still
    // tried, so that its error is reported rather than the file being taken as absent.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    std::vector<char> bytes;
    try {
        bytes = elf::read_input_file(path, kMaxTracefileBytes, "tracefile");
    } catch (const elf::InputFileError& e) {
        throw CoverageError(fmt::format("{}: {}", shown(path), e.reason()));
    }
    // An empty file is treated like a missing one, so it neither fails for want of a TN line nor
    // adds anything.
    if (bytes.empty()) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

// A tracefile read back, checked line by line: what its records count.
class TracefileReader {
  public:
    TracefileReader(const std::string& path, const std::string& test_name)
        : path_(path), test_name_(test_name) {}

    Records read(const std::string& text);

  private:
    // line_ is raised before a line is parsed, so the message names the line at fault, counted
    // from 1.
    [[noreturn]] void refuse(const std::string& reason) const {
        throw CoverageError(
            fmt::format("{}: line {} of the tracefile: {}", shown(path_), line_, reason));
    }
    std::uint64_t count(std::string_view text) const;
    int number(std::string_view text, const char* what, int least) const;
    std::vector<std::string_view> fields(std::string_view value, std::size_t wanted) const;

    const std::string& path_;
    const std::string& test_name_;
    std::size_t line_ = 0;
};

// A count: decimal digits alone, at most 2^64-1 (no sign, no space, no wrap).
std::uint64_t TracefileReader::count(std::string_view text) const {
    std::uint64_t n = 0;
    // from_chars stops at the first character that is no digit, so the end is compared too: '12x'
    // parses as 12 but is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        refuse(fmt::format("bad count '{}': expected a number from 0 to {}",
                           shown(text.substr(0, 40)), std::numeric_limits<std::uint64_t>::max()));
    }
    return n;
}

// A line, block or branch number: decimal digits from `least` to 2^31-1.
int TracefileReader::number(std::string_view text, const char* what, int least) const {
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // For a signed type from_chars accepts a minus sign. The range check would catch -3 but not -0
    // where `least` is 0, so the sign is refused by itself.
    if (text.empty() || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size() || n < least) {
        refuse(fmt::format("bad {} '{}': expected a number from {} to {}", what,
                           shown(text.substr(0, 40)), least, std::numeric_limits<int>::max()));
    }
    return n;
}

// The comma-separated fields of `value`, at least `wanted` of them.
std::vector<std::string_view> TracefileReader::fields(std::string_view value,
                                                      std::size_t wanted) const {
    std::vector<std::string_view> out;
    // Empty fields are kept: '3,,5' gives three fields, '5,' two, and an empty value one. The
    // fields are views into the text and valid only as long as it is.
    for (std::size_t from = 0;;) {
        const auto comma = value.find(',', from);
        out.push_back(value.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) {
            break;
        }
        from = comma + 1;
    }
    // More fields than wanted are accepted, since DA may carry a checksum and a function's name
    // may contain commas.
    if (out.size() < wanted) {
        refuse(fmt::format("expected {} fields separated by commas, found '{}'", wanted,
                           shown(value.substr(0, 80))));
    }
    return out;
}

Records TracefileReader::read(const std::string& text) {
    Records records;
    // The record that count lines go to, null outside SF to end_of_record. It stays valid as
    // records are added, because a std::map does not move its elements.
    FileRecord* current = nullptr;
    bool named = false;
    const std::string_view all(text);
    for (std::size_t from = 0; from < all.size();) {
        const std::size_t newline = all.find('\n', from);
        std::string_view line = all.substr(
            from, newline == std::string_view::npos ? std::string_view::npos : newline - from);
        from = newline == std::string_view::npos ? all.size() : newline + 1;
        ++line_;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto colon = line.find(':');
        // A line without a colon is all tag, which is how end_of_record is recognised.
        const std::string_view tag = line.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (tag == "TN") {
            if (value != test_name_) {
                throw CoverageError(fmt::format(
                    "{}: a tracefile of another image or build (test name {}, this image's {}); "
                    "give another file or remove it",
                    shown(path_), shown(value.substr(0, 80)), test_name_));
            }
            named = true;
        } else if (tag == "SF") {
            // A file named by a second SF line continues its earlier record, so the counts of both
            // add up.
            current = &records[std::string(value)];
        } else if (tag == "end_of_record") {
            current = nullptr;
        } else if (tag != "DA" && tag != "FNDA" && tag != "BRDA") {
            continue; // FN, the totals, an empty line: nothing that counts
        } else if (current == nullptr) {
            refuse(fmt::format("{} outside a record (no SF: line before it)", shown(tag)));
        } else if (tag == "DA") { // DA:<line>,<count>[,<checksum>]
            const auto f = fields(value, 2);
            auto& n = current->lines[number(f[0], "line number", 1)];
            n = saturating_sum(n, count(f[1]));
        } else if (tag == "FNDA") { // FNDA:<count>,<name>
            const auto f = fields(value, 2);
            // The name is all that follows the first comma, not just the second field: from
            // '3,f(int, int)' it takes 'f(int, int)' whole.
            auto& fn = current->functions[std::string(value.substr(f[0].size() + 1))];
            fn.count = saturating_sum(fn.count, count(f[0]));
        } else { // BRDA:<line>,<block>,<branch>,<count or ->
            const auto f = fields(value, 4);
            auto& b =
                current->branches[{number(f[0], "line number", 1), number(f[1], "block number", 0),
                                   number(f[2], "branch number", 0)}];
            // A '-' still creates the entry but gives it no value, while a 0 gives it one. A '-'
            // after a number leaves that number as it is.
            if (f[3] != "-") {
                b = saturating_sum(b.value_or(0), count(f[3]));
            }
        }
    }
    if (!named) {
        throw CoverageError(fmt::format("{}: not a tracefile of the bench (no TN: line naming "
                                        "the image); give another file or remove it",
                                        shown(path_)));
    }
    return records;
}

// Adds the counts of `earlier` (a tracefile of the same image: the same keys) into `records`.
void merge(const Records& earlier, Records& records) {
    // The new records set the shape of the result: keys found only in `earlier` are dropped, and
    // function lines stay those of the image.
    for (auto& [path, r] : records) {
        const auto found = earlier.find(path);
        if (found == earlier.end()) {
            continue;
        }
        const FileRecord& e = found->second;
        for (auto& [line, count] : r.lines) {
            if (const auto it = e.lines.find(line); it != e.lines.end()) {
                count = saturating_sum(count, it->second);
            }
        }
        for (auto& [name, f] : r.functions) {
            if (const auto it = e.functions.find(name); it != e.functions.end()) {
                f.count = saturating_sum(f.count, it->second.count);
            }
        }
        for (auto& [key, count] : r.branches) {
            // No value on both sides stays no value, so a branch that has never run in any of the
            // merged runs is still printed as -. No value and 5 give 5.
            if (const auto it = e.branches.find(key); it != e.branches.end() && it->second) {
                count = saturating_sum(count.value_or(0), *it->second);
            }
        }
    }
}

// The counts of the tracefile at `path`, nothing when there is none; throws CoverageError.
std::optional<Records> earlier_counts(const std::string& path, const std::string& test_name) {
    const auto text = existing(path);
    if (!text) {
        return std::nullopt;
    }
    return TracefileReader(path, test_name).read(*text);
}

} // namespace

std::string coverage_test_name(const Image& image) {
    std::string stem = std::filesystem::path(image.path()).stem().string();
    // Each byte other than an ASCII letter or digit becomes '_', so the name fits on one TN line:
    // my-app.v2.elf gives my_app_v2. The hash tells apart images whose stems come out the same.
    for (char& c : stem) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        c = plain ? c : '_';
    }
    const std::vector<char>& bytes = image.file_bytes();
    const std::uint64_t hash =
        fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return fmt::format("mirvex_{}_{:016x}", stem, hash);
}

void check_coverage_file(const Image& image, const std::string& path) {
    // The counts are thrown away; the call is made for the exceptions that reading and parsing
    // raise.
    earlier_counts(path, coverage_test_name(image));
}

std::string coverage_tracefile(const Image& image, const CoverageTally& tally) {
    return serialise(coverage_test_name(image), ImageCoverage(image, tally).records());
}

void write_coverage(const Image& image, const CoverageTally& tally, const std::string& path,
                    CoverageWrite mode) {
    const std::string test_name = coverage_test_name(image);
    Records records;
    try {
        records = ImageCoverage(image, tally).records();
    } catch (const std::exception& e) {
        throw CoverageError(e.what());
    }
    // Read in either mode: what is there must be a tracefile (or nothing) to be replaced.
    const std::optional<std::string> text = existing(path);
    // Only a merge parses the text and compares its test name. This happens before the temporary
    // file is created, so a refusal leaves nothing behind.
    if (mode == CoverageWrite::merge && text) {
        merge(TracefileReader(path, test_name).read(*text), records);
    }
    // It lies in the same directory as the target, since rename cannot cross file systems, and the
    // process id keeps two processes writing the same path apart.
    const std::string temporary = fmt::format("{}.{}.tmp", path, ::getpid());
    auto fail = [&](const char* doing, int error) {
        ::unlink(temporary.c_str());
        throw CoverageError(fmt::format("{}: cannot write the tracefile: {}: {}", shown(path),
                                        doing, std::strerror(error)));
    };
    // Closes the file when fail throws in the middle of writing; -1 marks a descriptor that is not
    // open.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        fail("cannot create a file beside it", errno);
    }
    const std::string bytes = serialise(test_name, records);
    // write may take only part of the data, so the loop goes on from `done`. A call interrupted by
    // a signal before it wrote anything is repeated.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            fail("write error", n == 0 ? EIO : errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The descriptor is set to -1 first so that the destructor does not close it again. close can
    // report a write error that came late, so it is checked before the rename replaces the old
    // file.
    if (::close(std::exchange(out.fd, -1)) != 0) {
        fail("write error", errno);
    }
    // Each failure's own error code is kept: the clean-up's unlink may set another.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot put it in place", errno);
    }
}

} // namespace mvx::bench
