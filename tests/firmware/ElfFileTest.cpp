// The ELF reader on small images built here byte by byte, so every field it reports is known,
// and on files that are not what it expects.
#include "ElfFile.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using mvx::elf::ElfError;
using mvx::elf::ElfFile;

// A two-segment Thumb image: flash bytes at 0x0 and .data loaded at 0x100 in flash but
// running at 0x20000000, plus a symbol table, the way the firmware images are laid out.
class TinyImage {
  public:
    // Lays the parts end to end without padding. With the default contents, .text is at 116 (52 +
    // 2 * 32), .data at 124, the symbols at 128, the two string tables at 176 and 199, and the
    // section headers at 238.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        // The explicit length is needed because a string built from a bare literal would stop at
        // the leading NUL. Names are found by offset: Reset_Handler at 1 and ucComRx at 15.
        const std::string strtab = std::string("\0Reset_Handler\0ucComRx\0", 23);
        const std::string shstrtab =
            std::string("\0.text\0.data\0.symtab\0.strtab\0.shstrtab\0", 39);

        // Each offset is the previous one plus the size of that part, so the appends below must
        // keep this same order or the headers point at the wrong bytes.
        const std::uint32_t phoff = sizeof(Elf32_Ehdr);
        const std::uint32_t text_off = phoff + 2 * sizeof(Elf32_Phdr);
        const std::uint32_t data_off = text_off + text.size();
        const std::uint32_t sym_off = data_off + data.size();
        const std::uint32_t str_off = sym_off + 3 * sizeof(Elf32_Sym);
        const std::uint32_t shstr_off = str_off + strtab.size();
        const std::uint32_t shoff = shstr_off + shstrtab.size();

        Elf32_Ehdr eh{};
        std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
        eh.e_ident[EI_CLASS] = ELFCLASS32;
        // Changes the identification byte alone; the other fields are still written in the host's
        // byte order.
        eh.e_ident[EI_DATA] = data_encoding;
        eh.e_ident[EI_VERSION] = EV_CURRENT;
        eh.e_type = ET_EXEC;
        eh.e_machine = EM_ARM;
        eh.e_version = EV_CURRENT;
        // Odd because bit 0 marks Thumb code. The value is read back by the tests and never
        // executed.
        eh.e_entry = 0x41;
        eh.e_phoff = phoff;
        eh.e_shoff = shoff;
        eh.e_ehsize = sizeof(Elf32_Ehdr);
        eh.e_phentsize = sizeof(Elf32_Phdr);
        eh.e_phnum = 2;
        eh.e_shentsize = sizeof(Elf32_Shdr);
        // The count includes the null section header, so the indexes run from 0 to 5 and .shstrtab
        // is the last.
        eh.e_shnum = 6;
        eh.e_shstrndx = 5;
        append(out, eh);

        append(out, Elf32_Phdr{PT_LOAD, text_off, 0x0, 0x0, static_cast<Elf32_Word>(text.size()),
                               static_cast<Elf32_Word>(text.size()), PF_R | PF_X, 4});
        // The run address and load address differ on purpose, so a reader that mixes them up is
        // caught. Four bytes are stored out of 0x40 in memory; the other 0x3C have no bytes in the
        // file.
        append(out, Elf32_Phdr{PT_LOAD, data_off, 0x20000000, 0x100,
                               static_cast<Elf32_Word>(data.size()), 0x40, PF_R | PF_W, 4});
        out.insert(out.end(), text.begin(), text.end());
        out.insert(out.end(), data.begin(), data.end());

        // ELF reserves symbol 0 as a null entry, so the named symbols start at index 1.
        append(out, Elf32_Sym{});
        append(out, Elf32_Sym{1, 0x41, 2, ELF32_ST_INFO(STB_WEAK, STT_FUNC), 0, 1});
        append(out, Elf32_Sym{15, 0x20000000, 1, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 2});
        out.insert(out.end(), strtab.begin(), strtab.end());
        out.insert(out.end(), shstrtab.begin(), shstrtab.end());

        append(out, Elf32_Shdr{});
        append(out, Elf32_Shdr{1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x0, text_off,
                               static_cast<Elf32_Word>(text.size()), 0, 0, 4, 0});
        append(out, Elf32_Shdr{7, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x20000000, data_off,
                               static_cast<Elf32_Word>(data.size()), 0, 0, 4, 0});
        // The link field 4 is the section index of .strtab, where the symbol names are, and the
        // info field 1 is the index of the first symbol that is not local. An empty table changes
        // the size here but leaves the symbol bytes in the file, so the offsets stay valid.
        append(out, Elf32_Shdr{13, SHT_SYMTAB, 0, 0, sym_off,
                               static_cast<Elf32_Word>(empty_symtab ? 0 : 3 * sizeof(Elf32_Sym)), 4,
                               1, 4, sizeof(Elf32_Sym)});
        append(out, Elf32_Shdr{21, SHT_STRTAB, 0, 0, str_off,
                               static_cast<Elf32_Word>(strtab.size()), 0, 0, 1, 0});
        append(out, Elf32_Shdr{29, SHT_STRTAB, 0, 0, shstr_off,
                               static_cast<Elf32_Word>(shstrtab.size()), 0, 0, 1, 0});
        return out;
    }

    // Two little-endian words, 0x20000400 and 0x00000041, shaped like the first two entries of a
    // vector table.
    std::vector<std::uint8_t> text{0x00, 0x04, 0x00, 0x20, 0x41, 0x00, 0x00, 0x00};
    std::vector<std::uint8_t> data{0xAA, 0xBB, 0xCC, 0xDD};
    unsigned char data_encoding = ELFDATA2LSB;
    bool empty_symtab = false; // a .symtab of no entries, not even the null symbol

  private:
    // Copies the object's bytes as they lie in memory, so T must be a plain struct and the host
    // little-endian for the image to match ELFDATA2LSB.
    template <typename T> static void append(std::vector<std::uint8_t>& out, const T& value) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), raw, raw + sizeof(T));
    }
};

class ElfFileTest : public ::testing::Test {
  protected:
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned. A second call in the same test replaces the contents.
    std::string write(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path_.string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Uses the running test's own name, so tests that run in parallel do not overwrite each
    // other's file. Parameterised names contain slashes, which would otherwise be taken as
    // directories.
    static std::filesystem::path unique_path() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("elf-test-") + info->test_suite_name() + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return std::filesystem::temp_directory_path() / name;
    }

    std::filesystem::path path_ = unique_path();
};

TEST_F(ElfFileTest, ReadsHeaderSegmentsSectionsAndSymbols) {
    const ElfFile elf = ElfFile::open(write(TinyImage{}.bytes()));

    EXPECT_EQ(elf.machine(), 40);
    EXPECT_EQ(elf.entry(), 0x41u);
    ASSERT_EQ(elf.load_segments().size(), 2u);
    const auto& data = elf.load_segments()[1];
    EXPECT_EQ(data.vaddr, 0x20000000u);
    EXPECT_EQ(data.paddr, 0x100u);
    EXPECT_EQ(data.filesz, 4u);
    EXPECT_EQ(data.memsz, 0x40u);
    EXPECT_EQ(data.flags, unsigned{PF_R | PF_W});
    EXPECT_EQ(data.data, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));

    // The null section is left out of the list, so .data is element 1 here although its index in
    // the file is 2. A symbol's shndx keeps the file's numbering, so 1 means .text below.
    std::vector<std::string> names;
    for (const auto& s : elf.sections()) {
        names.push_back(s.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{".text", ".data", ".symtab", ".strtab", ".shstrtab"}));
    EXPECT_EQ(elf.sections()[1].address, 0x20000000u);
    EXPECT_EQ(elf.sections()[1].type, unsigned{SHT_PROGBITS});

    // Three entries are stored, and the null symbol is not reported.
    ASSERT_EQ(elf.symbols().size(), 2u);
    const auto reset = elf.symbol("Reset_Handler");
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->value, 0x41u);
    EXPECT_EQ(reset->bind, unsigned{STB_WEAK});
    EXPECT_EQ(reset->type, unsigned{STT_FUNC});
    EXPECT_EQ(reset->shndx, 1u);
    EXPECT_EQ(elf.symbol("ucComRx")->size, 1u);
    EXPECT_FALSE(elf.symbol("main").has_value());
}

TEST_F(ElfFileTest, AnEmptySymbolTableIsNoSymbols) {
    TinyImage image;
    image.empty_symtab = true;
    const ElfFile elf = ElfFile::open(write(image.bytes()));
    EXPECT_TRUE(elf.symbols().empty());
    EXPECT_EQ(elf.load_segments().size(), 2u);
}

// Address 0x101 with length 3 ends exactly at the segment's end and is accepted, while 0x6 with
// length 4 would end at 0xA, past the 8 stored bytes. A length of zero gives an empty vector, not
// a missing value. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which would look like a valid end.
TEST_F(ElfFileTest, BytesAtUsesLoadAddressesAndRejectsUnstoredRanges) {
    const ElfFile elf = ElfFile::open(write(TinyImage{}.bytes()));

    EXPECT_EQ(elf.bytes_at(0x4, 4), (std::vector<std::uint8_t>{0x41, 0, 0, 0}));
    EXPECT_EQ(elf.bytes_at(0x101, 3), (std::vector<std::uint8_t>{0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(elf.bytes_at(0x100, 0), std::vector<std::uint8_t>{});
    EXPECT_FALSE(elf.bytes_at(0x20000000, 1).has_value()) << "run address, not load address";
    EXPECT_FALSE(elf.bytes_at(0x6, 4).has_value()) << "runs past the end of the segment";
    EXPECT_FALSE(elf.bytes_at(0xFFFFFFFF, 2).has_value()) << "wraps round the address space";
}

struct BadFile {
    const char* label;
    std::vector<std::uint8_t> bytes;
    const char* reason;
};

// GoogleTest finds this by its name and prints the label instead of a dump of the whole file.
void PrintTo(const BadFile& file, std::ostream* out) {
    *out << file.label;
}

std::vector<std::uint8_t> with_encoding(unsigned char encoding) {
    TinyImage image;
    image.data_encoding = encoding;
    return image.bytes();
}

// Keeps both kinds of header up to the program headers and two bytes of .text, 118 bytes in all,
// so the first segment claims 8 bytes where 2 remain.
std::vector<std::uint8_t> truncated() {
    auto bytes = TinyImage{}.bytes();
    bytes.resize(sizeof(Elf32_Ehdr) + 2 * sizeof(Elf32_Phdr) + 2);
    return bytes;
}

std::vector<std::uint8_t> as_64_bit() {
    auto bytes = TinyImage{}.bytes();
    bytes[EI_CLASS] = ELFCLASS64;
    return bytes;
}

class ElfFileRejects : public ElfFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ElfFileRejects, WithPathAndReason) {
    const std::string path = write(GetParam().bytes);
    try {
        ElfFile::open(path);
        FAIL() << "accepted " << GetParam().label;
    } catch (const ElfError& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the path.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

// The text sample has 17 bytes, more than the 16 of the ELF identification, so it is its content
// and not its length that gets it refused.
INSTANTIATE_TEST_SUITE_P(Junk, ElfFileRejects,
                         ::testing::Values(BadFile{"Empty", {}, "not an ELF file"},
                                           BadFile{"Text",
                                                   {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r',
                                                    'l', 'd', '!', '!', '!', '!', '!', '!'},
                                                   "not an ELF file"},
                                           BadFile{"Elf64", as_64_bit(), "not a 32-bit ELF file"},
                                           BadFile{"BigEndian", with_encoding(ELFDATA2MSB),
                                                   "not a little-endian"},
                                           BadFile{"Truncated", truncated(), "outside the file"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Every prefix of a good image, and the image with each header byte inverted, either opens or
// throws ElfError: junk must never crash the reader.
TEST_F(ElfFileTest, SurvivesTruncationAndCorruptHeaders) {
    const auto good = TinyImage{}.bytes();
    // The section headers come last in the image, so cutting even one byte leaves the table
    // incomplete and every shorter length must throw.
    for (std::size_t length = 0; length < good.size(); ++length) {
        const std::string path = write({good.begin(), good.begin() + length});
        EXPECT_THROW(ElfFile::open(path), ElfError) << "prefix of " << length << " bytes";
    }
    // Some inverted bytes, such as the padding in the identification, do no harm, so both outcomes
    // are accepted. An exception of another type is not caught here and fails the test.
    for (std::size_t at = 0; at < sizeof(Elf32_Ehdr) + 2 * sizeof(Elf32_Phdr); ++at) {
        auto bytes = good;
        bytes[at] = static_cast<std::uint8_t>(~bytes[at]);
        const std::string path = write(bytes);
        try {
            (void)ElfFile::open(path);
        } catch (const ElfError&) {
        }
    }
}

// No fixture is needed because nothing is written; the whole message is compared, path included.
TEST(ElfFileOpen, MissingFileNamesThePath) {
    try {
        ElfFile::open("/nonexistent/ZorvanTest.elf");
        FAIL() << "opened a missing file";
    } catch (const ElfError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/ZorvanTest.elf: no such file");
    }
}

} // namespace
