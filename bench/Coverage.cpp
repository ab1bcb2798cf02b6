/*
 * Turns the block counts of a bench run into an lcov tracefile for one ELF image. ImageCoverage
 * spreads each block's count over its instructions and ties flash halfwords to source lines; its
 * records() folds the two into counts per line, function and branch, which serialise() writes as
 * text. write_coverage() can first add in the counts of an earlier tracefile. That file must carry
 * the same test name, which is built from the image's file name and a hash of its bytes, because
 * merging matches entries by line and block number.
 */
#include "Coverage.h"

#include "BlockCounter.h"
#include "ElfFile.h"
#include "Image.h"
#include "InputFile.h"
#include "SourceLines.h"
#include "ThumbCode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace mvx::bench {

namespace {

constexpr unsigned kSymbolFunction = 2; // STT_FUNC

// The line is that of the function's first instruction, and the count is the runs of that
// instruction.
struct Function {
    int line;
    std::uint64_t count;
};
// Ordered maps, so the same counts give the same text in serialise().
struct FileRecord {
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
    // Subtracts instead of adding address and size, so a large size cannot wrap round and pass.
    bool has(std::uint32_t address, std::uint32_t size) const {
        return address >= origin && address - origin <= bytes.size() &&
               size <= bytes.size() - (address - origin);
    }
    std::span<const std::uint8_t> at(std::uint32_t address) const {
        return std::span(bytes).subspan(address - origin);
    }
};

// B<cond> (T1, T3), CBZ, CBNZ at the start of `code` (4 bytes readable for a 32-bit one).
bool is_conditional_branch(std::span<const std::uint8_t> code) {
    const std::uint16_t first = halfword(code, 0);
    if ((first & 0xF000) == 0xD000) {
        return ((first >> 8) & 0xF) < 0xE; // 0xE is undefined, 0xF is SVC
    }
    // The mask leaves out bit 11, which tells CBZ from CBNZ, and bit 9, which is part of the
    // offset, so 0xB1xx, 0xB3xx, 0xB9xx and 0xBBxx all match.
    if ((first & 0xF500) == 0xB100) {
        return true;
    }
    if (starts_32bit_encoding(first) && code.size() >= 4) {
        const std::uint16_t second = halfword(code, 2);
        // Bits 15, 14 and 12 of the second halfword must be 1, 0, 0, which rules out BL and the
        // unconditional b.w. Condition values 0xE and 0xF in this space belong to other
        // instructions.
        return (first & 0xF800) == 0xF000 && (second & 0xD000) == 0x8000 &&
               ((first >> 6) & 0xF) < 0xE;
    }
    return false;
}

std::uint64_t fnv1a(const std::vector<char>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // FNV-1a: XOR first, then multiply, wrapping modulo 2^64. Without the cast a negative char
        // would be sign-extended and change the upper bits too.
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    }
    return hash;
}

// The constructor does the gathering: code bytes, then runs per instruction, then lines per
// halfword. After that records() only reads them. The tally is held by reference and must outlive
// the object.
class ImageCoverage {
  public:
    ImageCoverage(const std::string& image_path, const BlockTally& tally);
    Records records() const;

  private:
    void add_runs(std::uint32_t start, std::uint32_t size, std::uint64_t count);
    void map_lines(const std::vector<LineRow>& rows);
    bool in_function(std::uint32_t address) const;
    // The common index of runs_ and line_of_. An address below the origin would wrap to a huge
    // index, so a start address has to pass code_.has() first.
    std::size_t slot(std::uint32_t address) const { return (address - code_.origin) >> 1; }

    const BlockTally& tally_;
    elf::ElfFile elf_;
    Code code_;
    std::vector<std::uint64_t> runs_;   // per halfword: runs of the instruction starting there
    std::vector<std::int32_t> line_of_; // per halfword: index into lines_, -1 for none
    std::vector<std::pair<std::string, int>> lines_;
    std::map<std::pair<std::string, int>, std::int32_t> line_ids_;
};

ImageCoverage::ImageCoverage(const std::string& image_path, const BlockTally& tally)
    : tally_(tally), elf_(elf::ElfFile::open(image_path)) {
    // The tally has one entry more than the flash has halfwords. With 5 entries the length is 8
    // bytes, code_ holds 12 bytes, and runs_ and line_of_ hold 6 entries each, so any halfword
    // that code_.has() accepts also has a slot.
    const std::uint32_t length = static_cast<std::uint32_t>(tally.starts().size() - 1) * 2;
    code_.origin = tally.origin();
    code_.bytes.assign(length + 4, 0); // room to read past a last 16-bit instruction
    const Image image = Image::load(image_path);
    for (const LoadChunk& c : image.chunks()) {
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            // The sum is made in 64 bits so that a chunk near the top of the address space cannot
            // wrap into flash. Bytes outside the flash range are dropped.
            const std::uint64_t a = std::uint64_t{c.address} + i;
            if (a >= code_.origin && a - code_.origin < length) {
                code_.bytes[a - code_.origin] = c.bytes[i];
            }
        }
    }
    runs_.assign(length / 2 + 2, 0);
    line_of_.assign(length / 2 + 2, -1);
    for (std::size_t i = 0; i < tally.starts().size(); ++i) {
        const BlockTally::Start& s = tally.starts()[i];
        if (s.count != 0) {
            add_runs(code_.origin + static_cast<std::uint32_t>(i) * 2, s.size, s.count);
        }
    }
    // Runs of blocks whose size differs from the one in their start entry. The key holds the start
    // address in its upper 32 bits and the size in its lower 32.
    for (const auto& [key, count] : tally.other_sizes()) {
        add_runs(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), count);
    }
    for (const std::vector<LineRow>& rows : SourceLines(image_path).line_tables()) {
        map_lines(rows);
    }
}

// Adds a block's count to each instruction in it. Blocks that overlap add up: 3 runs of a block at
// 0x100 and 2 of one at 0x104 inside it leave 3 at 0x100 and 5 at 0x104. Only the first halfword
// of a 32-bit instruction is counted. Blocks outside the flash code, such as those in RAM, are
// left out.
void ImageCoverage::add_runs(std::uint32_t start, std::uint32_t size, std::uint64_t count) {
    if (!code_.has(start, size)) {
        return;
    }
    for (std::uint32_t a = start; a < start + size;) {
        runs_[slot(a)] += count;
        a += thumb_instruction_bytes(code_.at(a));
    }
}

bool ImageCoverage::in_function(std::uint32_t address) const {
    return std::any_of(elf_.symbols().begin(), elf_.symbols().end(), [&](const elf::Symbol& s) {
        // Bit 0 of a Thumb function symbol marks the instruction set and is not part of the
        // address. A symbol of size 0 still matches its own start.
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
    for (std::size_t end = 0; end < rows.size(); ++end) {
        if (!rows[end].ends_sequence) {
            continue;
        }
        const std::uint32_t first = rows[begin].address;
        // If the sequence ends below its start, min() makes the length 0 instead of letting the
        // subtraction wrap; the next condition then rejects it, as it does an empty sequence.
        const bool keep =
            code_.has(first, rows[end].address - std::min(first, rows[end].address)) &&
            rows[end].address > first && in_function(first);
        std::int32_t current = -1;
        std::uint32_t from = first;
        auto assign = [&](std::uint32_t to) {
            for (std::uint32_t a = from; current >= 0 && a < to && code_.has(a, 2); a += 2) {
                line_of_[slot(a)] = current;
            }
        };
        for (std::size_t i = begin; keep && i <= end; ++i) {
            const LineRow& r = rows[i];
            if (r.ends_sequence) {
                assign(r.address);
            } else if (r.is_statement && r.line > 0) {
                // Of several rows at one address the last is the one in force.
                assign(r.address);
                const auto key = std::make_pair(r.path, r.line);
                // The id is the position the line will take in lines_, so the push below must
                // follow directly when the key is new. A line met again, in this or another
                // sequence, keeps its first id.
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

Records ImageCoverage::records() const {
    Records records;
    std::vector<std::uint64_t> line_runs(lines_.size(), 0);
    // Separates a line whose code never ran, listed with count 0, from one that ended up with no
    // halfword of its own, which is not listed at all.
    std::vector<bool> has_code(lines_.size(), false);
    for (std::size_t h = 0; h < line_of_.size(); ++h) {
        if (line_of_[h] >= 0) {
            has_code[line_of_[h]] = true;
            // A line counts as often as its busiest instruction ran, not the sum: instructions
            // with 5, 5 and 2 runs give 5. The second halfword of a 32-bit instruction has 0 runs
            // and so does not lower the result.
            line_runs[line_of_[h]] = std::max(line_runs[line_of_[h]], runs_[h]);
        }
    }
    for (std::size_t id = 0; id < lines_.size(); ++id) {
        if (has_code[id]) {
            records[lines_[id].first].lines[lines_[id].second] = line_runs[id];
        }
    }
    // Thumb code and data in the image: the ARM mapping symbols $t and $d mark them.
    std::map<std::uint32_t, bool> data_from;
    for (const elf::Symbol& s : elf_.symbols()) {
        if (s.name == "$d" || s.name.starts_with("$d.")) {
            data_from[s.value] = true;
        } else if (s.name == "$t" || s.name.starts_with("$t.")) {
            data_from[s.value & ~1u] = false;
        }
    }
    // The last mark at or below the address decides; before the first mark everything is taken as
    // code.
    auto is_data = [&](std::uint32_t a) {
        auto it = data_from.upper_bound(a);
        return it != data_from.begin() && std::prev(it)->second;
    };
    std::map<std::uint32_t, bool> decoded; // function starts already walked
    std::map<std::pair<std::string, int>, int> branches_on_line;
    std::vector<const elf::Symbol*> functions;
    for (const elf::Symbol& s : elf_.symbols()) {
        if (s.type == kSymbolFunction) {
            functions.push_back(&s);
        }
    }
    // Address order fixes the block numbers given to the branches of a line, so another run of the
    // same image gets the same keys and merge() can match them.
    std::sort(functions.begin(), functions.end(),
              [](const elf::Symbol* a, const elf::Symbol* b) { return a->value < b->value; });
    for (const elf::Symbol* s : functions) {
        const std::uint32_t start = s->value & ~1u;
        // A symbol of size 0 is still checked for one halfword. Functions whose start has no
        // source line are left out, along with their branches.
        if (!code_.has(start, std::max<std::uint32_t>(s->size, 2)) || line_of_[slot(start)] < 0) {
            continue;
        }
        const auto& [path, line] = lines_[line_of_[slot(start)]];
        records[path].functions[s->name] = Function{line, runs_[slot(start)]};
        // The function entry above is made for each alias, but walking the same code again would
        // number its branches twice.
        if (!decoded.emplace(start, true).second) {
            continue; // an alias of a function already walked
        }
        for (std::uint32_t a = start; a < start + s->size;) {
            const unsigned bytes = thumb_instruction_bytes(code_.at(a));
            if (!is_data(a) && line_of_[slot(a)] >= 0 && is_conditional_branch(code_.at(a))) {
                const auto& [branch_path, branch_line] = lines_[line_of_[slot(a)]];
                // Numbering runs on across functions, so when code of one source line occurs in
                // several places, each copy of the branch gets its own block number.
                const int block = branches_on_line[{branch_path, branch_line}]++;
                // The tally files a branch's outcomes under the address just after it: for a
                // branch at 0x100 that is 0x102 if it is 16 bits long and 0x104 if it is 32.
                const BlockTally::End& end = tally_.ends()[slot(a + bytes)];
                const bool ran = runs_[slot(a)] != 0;
                auto& branches = records[branch_path].branches;
                // An instruction that never ran gets no value, shown as "-" in the tracefile,
                // whereas 0 means it ran but never went this way.
                branches[{branch_line, block, 0}] = ran ? std::optional(end.taken) : std::nullopt;
                branches[{branch_line, block, 1}] =
                    ran ? std::optional(end.fell_through) : std::nullopt;
            }
            // Literal data is stepped over by halfwords, since decoding it as instructions could
            // jump past the start of the code that follows.
            a += is_data(a) ? 2 : bytes;
        }
    }
    return records;
}

// For an image called my-app.elf the name is mirvex_my_app_ and 16 hex digits. As the hash covers
// the whole file, a rebuild that changes any byte practically always gives a new name, and older
// tracefiles no longer match.
std::string test_name_of(const std::string& image_path) {
    std::vector<char> bytes;
    try {
        bytes = elf::read_input_file(image_path, elf::ElfFile::kMaxFileBytes, "ELF image");
    } catch (const std::exception& e) {
        throw CoverageError(e.what());
    }
    std::string stem = std::filesystem::path(image_path).stem().string();
    for (char& c : stem) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        c = plain ? c : '_';
    }
    return fmt::format("mirvex_{}_{:016x}", stem, fnv1a(bytes));
}

// Writes one record per source file: functions, then branches, then lines, each followed by its
// found and hit totals. The totals are worked out here from the records, so they are right after a
// merge as well.
std::string serialise(const std::string& test_name, const Records& records) {
    std::string out;
    for (const auto& [path, r] : records) {
        out += fmt::format("TN:{}\nSF:{}\n", test_name, path);
        std::vector<std::pair<int, std::string>> by_line;
        for (const auto& [name, f] : r.functions) {
            // Sorting these pairs lists functions by line, and by name where several share one.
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
            // A branch that ran but was never taken in this direction is found but not hit, as is
            // one with no count.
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

// The text of `path`, nothing when it does not exist or is empty.
std::optional<std::string> existing(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        throw CoverageError(
            fmt::format("{}: cannot read the tracefile: {}", path, std::strerror(errno)));
    }
    if (text.str().empty()) {
        return std::nullopt;
    }
    return text.str();
}

// Accepts the text only if it has at least one TN: line and each of them names this image. One
// foreign record is enough to refuse the whole file, since its line and block numbers could mean
// other code.
void check_test_names(const std::string& path, const std::string& text,
                      const std::string& test_name) {
    std::istringstream in(text);
    std::string line;
    bool named = false;
    while (std::getline(in, line)) {
        if (line.starts_with("TN:")) {
            if (line.substr(3) != test_name) {
                throw CoverageError(fmt::format(
                    "{}: a tracefile of another image or build (test name {}, this image's {}); "
                    "give another file or remove it",
                    path, line.substr(3, 80), test_name));
            }
            named = true;
        }
    }
    if (!named) {
        throw CoverageError(fmt::format("{}: not a tracefile of the bench (no TN: line naming "
                                        "the image); give another file or remove it",
                                        path));
    }
}

std::uint64_t count_of(const std::string& path, const std::string& text) {
    try {
        std::size_t used = 0;
        const std::uint64_t n = std::stoull(text, &used);
        // stoull stops at the first character it cannot use, so "12x" would read as 12; comparing
        // the length used turns that into an error. Empty and overlong numbers throw and end in
        // the same message.
        if (used == text.size()) {
            return n;
        }
    } catch (const std::exception&) {
    }
    throw CoverageError(
        fmt::format("{}: bad count '{}' in the tracefile", path, text.substr(0, 40)));
}

// Adds the counts of the tracefile `text` into `records` (same image: the same keys).
void merge(const std::string& path, const std::string& text, Records& records) {
    std::istringstream in(text);
    std::string line;
    FileRecord* current = nullptr;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const std::string tag = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const auto comma = value.find(',', from);
            // At the last field comma is npos, and the huge length that results makes substr()
            // take all that is left.
            fields.push_back(value.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        if (tag == "SF") {
            auto found = records.find(value);
            // Lines of a source file that has no record here are skipped up to the next SF.
            current = found == records.end() ? nullptr : &found->second;
        } else if (tag == "end_of_record") {
            current = nullptr;
        } else if (current == nullptr) {
            continue;
        } else if (tag == "DA" && fields.size() >= 2) {
            auto found = current->lines.find(static_cast<int>(count_of(path, fields[0])));
            if (found != current->lines.end()) {
                found->second += count_of(path, fields[1]);
            }
        } else if (tag == "FNDA" && fields.size() >= 2) {
            // Takes everything after the first comma, because a function name may itself contain
            // commas: "7,f(a,b)" gives the count 7 and the name f(a,b).
            auto found = current->functions.find(value.substr(fields[0].size() + 1));
            if (found != current->functions.end()) {
                found->second.count += count_of(path, fields[0]);
            }
        } else if (tag == "BRDA" && fields.size() == 4 && fields[3] != "-") {
            auto found = current->branches.find({static_cast<int>(count_of(path, fields[0])),
                                                 static_cast<int>(count_of(path, fields[1])),
                                                 static_cast<int>(count_of(path, fields[2]))});
            if (found != current->branches.end()) {
                // A branch that did not run this time has no value and takes over the old count:
                // none and 3 give 3, while 2 and 3 give 5.
                found->second = found->second.value_or(0) + count_of(path, fields[3]);
            }
        }
    }
}

} // namespace

std::string coverage_test_name(const std::string& image_path) {
    return test_name_of(image_path);
}

// Makes the same name check as a merge but changes nothing, so a wrong file can be refused before
// any counts exist. A missing or empty file passes.
void check_coverage_file(const std::string& image_path, const std::string& path) {
    if (const auto text = existing(path)) {
        check_test_names(path, *text, coverage_test_name(image_path));
    }
}

std::string coverage_tracefile(const std::string& image_path, const BlockTally& tally) {
    return serialise(coverage_test_name(image_path), ImageCoverage(image_path, tally).records());
}

void write_coverage(const std::string& image_path, const BlockTally& tally, const std::string& path,
                    CoverageWrite mode) {
    const std::string test_name = coverage_test_name(image_path);
    Records records;
    try {
        records = ImageCoverage(image_path, tally).records();
    } catch (const CoverageError&) {
        throw;
    } catch (const std::exception& e) {
        throw CoverageError(e.what());
    }
    // In any other mode an existing file is replaced without being read.
    if (mode == CoverageWrite::merge) {
        if (const auto text = existing(path)) {
            check_test_names(path, *text, test_name);
            merge(path, *text, records);
        }
    }
    // Written beside the target and then renamed over it, so a failed write leaves the old
    // tracefile, with its accumulated counts, in place. The process id keeps two benches from
    // sharing one temporary file.
    const std::string temporary = fmt::format("{}.{}.tmp", path, ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << serialise(test_name, records);
        // Closed before the test because buffered data may only reach the disk here, and a full
        // disk would otherwise go unnoticed.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw CoverageError(fmt::format("{}: cannot write the tracefile", path));
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw CoverageError(
            fmt::format("{}: cannot write the tracefile: {}", path, error.message()));
    }
}

} // namespace mvx::bench
