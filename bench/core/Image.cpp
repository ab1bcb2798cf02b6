/*
 * Turns an ELF file into an image the core can start from, or refuses it with the path and a
 * reason. Image::load reads and parses the file, checks the load segments against the memory map
 * and against each other, gathers their bytes by load address and then tests the first two vector
 * words, so an Image it returns has passed all these checks. The lookups afterwards work on the
 * parsed symbols, with one shared search behind symbol_at and function_at. The line tables come
 * from the kept file bytes when they are first asked for.
 */
#include "bench/core/Image.h"

#include "AddressMap.h"
#include "InputFile.h"
#include "MirvexMemory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace mvx::bench {

namespace {

constexpr std::uint16_t kMachineArm = 40; // EM_ARM
constexpr unsigned kSymbolFunction = 2;   // STT_FUNC
constexpr unsigned kSymbolObject = 1;     // STT_OBJECT

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw ImageError(path + ": " + reason);
}

// "Delay1" for "_Z6Delay1m": the demangled name without its parameter list;
// "(anonymous namespace)::SplitWord" for a function of an unnamed namespace.
std::string plain_name(const std::string& mangled) {
    int status = 0;
    // The demangler returns a buffer from malloc, so it has to be released with std::free and not
    // with delete.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled) {
        // A name that does not demangle is still usable in a report, so it is returned as stored.
        return mangled;
    }
    // The parameter list is the parenthesis that closes the name; one inside the name, as in
    // "(anonymous namespace)::SplitWord(...)", stays.
    const std::string full(demangled.get());
    const std::size_t close = full.rfind(')');
    // Walks left from the last ')' and counts nested pairs until its own '(' turns up. For
    // "run(void (*)(int))" the pairs "(int)" and "(*)" each raise depth to 1 and bring it back to
    // 0, and the next '(' is met at depth 0, which leaves "run". A name without any ')' skips the
    // loop and is returned whole.
    int depth = 0;
    for (std::size_t i = close; close != std::string::npos && i-- > 0;) {
        if (full[i] == ')') {
            ++depth;
        } else if (full[i] == '(' && depth-- == 0) {
            return full.substr(0, i);
        }
    }
    return full;
}

// Covers [begin, end) in 64 bits, so that a segment reaching the top of the 32-bit space does not
// wrap to a small end. `segment` keeps the index from before the sort, for the message.
struct Extent {
    std::uint64_t begin, end;
    std::size_t segment;
};

// Two load segments whose bytes share an address: the later would silently overwrite the
// earlier, at power-on (load addresses) or once the start-up code copies (run addresses).
void refuse_overlaps(const std::string& path, std::vector<Extent> extents, const char* which) {
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    // Once sorted by start, comparing neighbours is enough: if an extent reaches past its
    // neighbour into a later one, it also overlaps that neighbour. [0x100, 0x200) and [0x180,
    // 0x280) are reported with 0x200 - 0x180 = 128 bytes in common.
    for (std::size_t i = 1; i < extents.size(); ++i) {
        const Extent& a = extents[i - 1];
        const Extent& b = extents[i];
        if (b.begin < a.end) {
            fail(path, fmt::format("load segments {} and {} overlap at {} address 0x{:08X} "
                                   "({} bytes in common)",
                                   std::min(a.segment, b.segment), std::max(a.segment, b.segment),
                                   which, b.begin, std::min(a.end, b.end) - b.begin));
        }
    }
}

void check_overlaps(const std::string& path, const std::vector<elf::Segment>& segments) {
    std::vector<Extent> load;
    std::vector<Extent> run;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const elf::Segment& s = segments[i];
        // Load extents count the file's bytes and run extents the memory size, so a
        // zero-initialised segment takes part only in the second check. Empty extents stay out,
        // because one lying inside another segment would be taken for an overlap of 0 bytes.
        if (s.filesz != 0) {
            load.push_back({s.paddr, std::uint64_t{s.paddr} + s.filesz, i});
        }
        if (s.memsz != 0) {
            run.push_back({s.vaddr, std::uint64_t{s.vaddr} + s.memsz, i});
        }
    }
    refuse_overlaps(path, std::move(load), "load");
    refuse_overlaps(path, std::move(run), "run");
}

} // namespace

Image Image::load(const std::string& path) {
    std::vector<char> file;
    std::optional<elf::ElfFile> elf;
    try {
        file = elf::read_input_file(path, elf::ElfFile::kMaxFileBytes, "ELF image");
        elf.emplace(elf::ElfFile::parse(path, file));
    } catch (const elf::InputFileError& e) {
        throw ImageError(e.what()); // already "<path>: <reason>"
    } catch (const elf::ElfError& e) {
        throw ImageError(e.what());
    }
    if (elf->machine() != kMachineArm) {
        fail(path, fmt::format("an ELF for another machine (e_machine {}), not an ARM image",
                               elf->machine()));
    }
    Image image(path, std::move(file), std::move(*elf));

    for (const elf::Segment& s : image.elf_.load_segments()) {
        if (s.memsz != 0 && !map::in_flash_or_ram(s.vaddr, s.memsz)) {
            fail(path, fmt::format("a segment at 0x{:08X} of {} bytes lies outside flash "
                                   "(0x{:08X}, {} KiB) and RAM (0x{:08X}, {} KiB)",
                                   s.vaddr, s.memsz, map::kFlash.base, map::kFlash.size / 1024,
                                   map::kRam.base, map::kRam.size / 1024));
        }
        if (s.filesz == 0) {
            continue; // zero-initialised: the run time clears it
        }
        // Checked apart from the run address because the two can differ: initialised data lies in
        // flash at power-on and is used in RAM.
        if (!map::in_flash_or_ram(s.paddr, s.filesz)) {
            fail(path, fmt::format("the load address 0x{:08X} of a {}-byte segment lies outside "
                                   "flash and RAM",
                                   s.paddr, s.filesz));
        }
        image.chunks_.push_back({s.paddr, s.data});
    }
    check_overlaps(path, image.elf_.load_segments());

    // The core takes SP from word 0 and the reset entry from word 1 at address 0.
    const auto vectors = image.elf_.bytes_at(map::kFlash.base, 8);
    if (!vectors) {
        fail(path, "no vector table: nothing is loaded at address 0x00000000");
    }
    auto word = [&](std::size_t i) {
        const auto& b = *vectors;
        return static_cast<std::uint32_t>(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) |
                                          (static_cast<std::uint32_t>(b[i + 3]) << 24));
    };
    image.initial_sp_ = word(0);
    image.reset_vector_ = word(4);
    // The stack grows down and a push lowers SP before it stores, so the end of RAM is a valid
    // start, while the base leaves no room below it.
    if (image.initial_sp_ <= map::kRam.base || image.initial_sp_ > map::kRam.end() ||
        image.initial_sp_ % 4 != 0) {
        fail(path, fmt::format("no vector table: word 0 (initial stack pointer) is 0x{:08X}, "
                               "not a word address in RAM",
                               image.initial_sp_));
    }
    // Bit 0 of the vector marks Thumb code and is not part of the address: 0x201 means code at
    // 0x200. Two bytes must be loaded there, the size of the shortest Thumb instruction.
    const std::uint32_t entry = image.reset_vector_ & ~1u;
    if ((image.reset_vector_ & 1u) == 0 || !image.elf_.bytes_at(entry, 2)) {
        fail(path, fmt::format("no vector table: word 1 (reset entry) is 0x{:08X}, not Thumb "
                               "code loaded in flash",
                               image.reset_vector_));
    }
    return image;
}

std::optional<std::uint32_t> Image::symbol_address(std::string_view name) const {
    auto address = [](const elf::Symbol& s) {
        // Only function symbols carry the Thumb bit; an object may really lie at an odd address,
        // so its value is left alone.
        return s.type == kSymbolFunction ? s.value & ~1u : s.value;
    };
    // The stored name is tried first, so a C symbol or a full mangled name is found without
    // demangling.
    if (const auto s = elf_.symbol(name)) {
        return address(*s);
    }
    // The firmware is C++: "Delay1" is stored as _Z6Delay1m.
    for (const elf::Symbol& s : elf_.symbols()) {
        // Overloads share one plain name, and the first of them in symbol order is returned.
        if (s.name.starts_with("_Z") && plain_name(s.name) == name) {
            return address(s);
        }
    }
    return std::nullopt;
}

namespace {

// The symbol whose extent holds `address`, of the kinds in `types`. The interrupt names are
// weak aliases of one shared handler: reported under its default name, otherwise under the
// alphabetically first alias.
std::optional<Image::Function> holder_of(const std::vector<elf::Symbol>& symbols,
                                         std::uint32_t address, bool objects_too) {
    std::optional<Image::Function> best;
    for (const elf::Symbol& s : symbols) {
        if (s.type != kSymbolFunction && !(objects_too && s.type == kSymbolObject)) {
            continue;
        }
        const std::uint32_t start = s.type == kSymbolFunction ? s.value & ~1u : s.value;
        // A function at 0x200 of size 0x10 holds 0x20F but not 0x210. The test for equality lets a
        // symbol of size 0 hold its own start, and the first comparison keeps the unsigned
        // subtraction from wrapping.
        const bool holds = address >= start && (address - start < s.size || address == start);
        const std::string name = s.name.starts_with("_Z") ? plain_name(s.name) : s.name;
        const bool is_default = name.starts_with("Default_");
        // Once a "Default_" name is held, only another one replaces it. Among UART_Handler,
        // Default_Handler and ADC0_Handler at one address the result is Default_Handler; without
        // that one it is ADC0_Handler, whatever the symbol order.
        if (holds &&
            (!best || is_default || (!best->name.starts_with("Default_") && name < best->name))) {
            best = Image::Function{name, start};
        }
    }
    return best;
}

} // namespace

std::string Image::symbol_at(std::uint32_t address) const {
    const auto s = holder_of(elf_.symbols(), address, true);
    return s ? s->name : "";
}

const SourceLines& Image::source_lines() const {
    // Filled on the first call, which is why lines_ is mutable; later calls return the same
    // object.
    if (!lines_) {
        lines_ = std::make_shared<const SourceLines>(file_);
    }
    return *lines_;
}

std::string Image::where(std::uint32_t pc) const {
    const std::string name = symbol_at(pc);
    return name.empty() ? fmt::format("0x{:08X}", pc) : fmt::format("{} at 0x{:08X}", name, pc);
}

std::optional<Image::Function> Image::function_at(std::uint32_t address) const {
    // Objects are left out, so an address inside a constant table gives nothing here although
    // symbol_at names it.
    return holder_of(elf_.symbols(), address, false);
}

std::uint32_t flash_code_end(const Image& image) {
    std::uint32_t end = memory::kFlashOrigin;
    for (const LoadChunk& c : image.chunks()) {
        const std::uint64_t chunk_end = std::uint64_t{c.address} + c.bytes.size();
        // Chunks loaded elsewhere, or not wholly inside flash, do not count. With nothing in flash
        // the result stays at the origin, an empty span.
        if (c.address >= memory::kFlashOrigin &&
            chunk_end <= std::uint64_t{memory::kFlashOrigin} + memory::kFlashLength) {
            end = std::max(end, static_cast<std::uint32_t>(chunk_end));
        }
    }
    return end;
}

} // namespace mvx::bench
