/*
 * Stands in for a bus and logs each read and write while keeping a sparse byte image of what was
 * stored. A read takes a scripted value first, then asks the backing bus, and falls back on the
 * image when there is neither. Writes go to the log, the image and the backing bus. poke and peek
 * reach the image without a log entry, so a test can set up and inspect state without disturbing
 * the record.
 */
#include "RecordingBus.h"

#include <iomanip>
#include <ostream>

namespace mvx::host {
namespace {

// The Cortex-M3 peripheral bit-band: 32 alias bytes per byte of 0x40000000-0x400FFFFF.
constexpr std::uint32_t kPeriphBase = 0x40000000u;
constexpr std::uint32_t kAliasBase = 0x42000000u;
constexpr std::uint32_t kAliasEnd = kAliasBase + 0x100000u * 32u;

bool is_alias(std::uint32_t address) {
    return address >= kAliasBase && address < kAliasEnd;
}
// 0x42000064 is 100 bytes into the alias: 100 / 32 gives byte 0x40000003, and the remainder 4 / 4
// gives bit 1.
std::uint32_t alias_byte(std::uint32_t address) {
    return kPeriphBase + (address - kAliasBase) / 32u;
}
unsigned alias_bit(std::uint32_t address) {
    return ((address - kAliasBase) % 32u) / 4u;
}

// Shifting a 32-bit one by 32 is undefined, hence the separate case; width 8 gives 0xFF.
std::uint32_t width_mask(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

} // namespace

BusAccess R(std::uint32_t address, unsigned width, std::uint32_t value) {
    return {Dir::Read, address, width, value};
}
BusAccess W(std::uint32_t address, unsigned width, std::uint32_t value) {
    return {Dir::Write, address, width, value};
}

// Prints, for instance, "W16 0x40010800 = 0x000F", one hex digit per four bits of width. Flags and
// fill are sticky on a stream, so both are put back for the caller.
std::ostream& operator<<(std::ostream& os, const BusAccess& access) {
    const auto flags = os.flags();
    const auto fill = os.fill();
    os << (access.dir == Dir::Read ? 'R' : 'W') << std::dec << access.width << " 0x" << std::hex
       << std::uppercase << std::setfill('0') << std::setw(8) << access.address << " = 0x"
       << std::setw(static_cast<int>((access.width + 3) / 4)) << access.value;
    os.flags(flags);
    os.fill(fill);
    return os;
}

RecordingBus::RecordingBus() = default;
// Only a pointer is kept, so the backing bus must outlive this object.
RecordingBus::RecordingBus(Bus& backing) : backing_(&backing) {}

std::uint32_t RecordingBus::read(std::uint32_t address, unsigned width) {
    std::uint32_t value = 0;
    // Each scripted value serves one read and is not stored in the image; an emptied queue falls
    // through to the other sources.
    if (auto it = scripted_.find(address); it != scripted_.end() && !it->second.empty()) {
        value = it->second.front();
        it->second.pop_front();
    } else if (backing_ != nullptr) {
        value = backing_->read(address, width);
        // Lets a later peek see what the backing bus returned.
        store(address, width, value);
    } else {
        value = load(address, width);
    }
    value &= width_mask(width);
    log_.push_back(R(address, width, value));
    return value;
}

void RecordingBus::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    value &= width_mask(width);
    log_.push_back(W(address, width, value));
    store(address, width, value);
    if (backing_ != nullptr) {
        backing_->write(address, width, value);
    }
}

// The backing bus sees this as an ordinary write, but writes_to will not list it.
void RecordingBus::poke(std::uint32_t address, unsigned width, std::uint32_t value) {
    value &= width_mask(width);
    store(address, width, value);
    if (backing_ != nullptr) {
        backing_->write(address, width, value);
    }
}

std::uint32_t RecordingBus::peek(std::uint32_t address, unsigned width) const {
    return load(address, width);
}

// Appends, so repeated calls extend the sequence for that address.
void RecordingBus::script_reads(std::uint32_t address, std::vector<std::uint32_t> values) {
    auto& queue = scripted_[address];
    queue.insert(queue.end(), values.begin(), values.end());
}

std::vector<BusAccess> RecordingBus::writes_to(std::uint32_t address) const {
    std::vector<BusAccess> writes;
    for (const BusAccess& access : log_) {
        if (access.dir == Dir::Write && access.address == address) {
            writes.push_back(access);
        }
    }
    return writes;
}

void RecordingBus::store(std::uint32_t address, unsigned width, std::uint32_t value) {
    // An alias write changes one bit, taken from bit 0 of value, and leaves the byte's other bits
    // alone.
    if (is_alias(address)) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << alias_bit(address));
        std::uint8_t& byte = image_[alias_byte(address)];
        byte = (value & 1u) != 0 ? static_cast<std::uint8_t>(byte | bit)
                                 : static_cast<std::uint8_t>(byte & ~bit);
        return;
    }
    for (unsigned i = 0; i < width / 8; ++i) {
        // Low byte first: 0x1234 at width 16 puts 0x34 at address and 0x12 after it.
        image_[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t RecordingBus::load(std::uint32_t address, unsigned width) const {
    // Uses find because a const lookup cannot insert; bytes that were not stored read as zero.
    auto byte_at = [this](std::uint32_t a) -> std::uint32_t {
        const auto it = image_.find(a);
        return it == image_.end() ? 0u : it->second;
    };
    if (is_alias(address)) {
        return (byte_at(alias_byte(address)) >> alias_bit(address)) & 1u;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width / 8; ++i) {
        value |= byte_at(address + i) << (8 * i);
    }
    return value;
}

} // namespace mvx::host
