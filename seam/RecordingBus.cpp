/*
 * Answers and logs register accesses, keeping a byte image of what was last seen at each address.
 * A read takes its value from the scripted queue first, then from the backing bus, then from the
 * image. Writes and pokes update the image and are passed to the backing bus if there is one.
 * store and load are the two places that translate bit-band aliases.
 */
#include "RecordingBus.h"

#include "MirvexMemoryMap.h"

namespace mvx::seam {
RecordingBus::RecordingBus() = default;
RecordingBus::RecordingBus(Bus& backing) : backing_(&backing) {}

std::uint32_t RecordingBus::read(std::uint32_t address, unsigned width) {
    std::uint32_t value = 0;
    // A used-up queue stays in the map, so it must also be tested for being empty. A scripted
    // value is not stored, so peek still gives the earlier one.
    if (auto it = scripted_.find(address); it != scripted_.end() && !it->second.empty()) {
        value = it->second.front();
        it->second.pop_front();
    } else if (backing_ != nullptr) {
        value = backing_->read(address, width);
        // Keeps the image in step with the model, so peek works without another read of it.
        store(address, width, value);
    } else {
        value = load(address, width);
    }
    // Scripted values may be wider than the access: 0x1FF read with width 8 is returned and logged
    // as 0xFF.
    value &= map::width_mask(width);
    log_.push_back(R(address, width, value));
    return value;
}

void RecordingBus::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    value &= map::width_mask(width);
    log_.push_back(W(address, width, value));
    store(address, width, value);
    if (backing_ != nullptr) {
        backing_->write(address, width, value);
    }
}

void RecordingBus::poke(std::uint32_t address, unsigned width, std::uint32_t value) {
    value &= map::width_mask(width);
    store(address, width, value);
    if (backing_ != nullptr) {
        backing_->write(address, width, value);
    }
}

std::uint32_t RecordingBus::peek(std::uint32_t address, unsigned width) const {
    return load(address, width);
}

void RecordingBus::script_reads(std::uint32_t address, std::vector<std::uint32_t> values) {
    auto& queue = scripted_[address];
    // Appends, so a second call queues behind values not yet read.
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
    // An alias word stands for one bit of the target byte: only bit 0 of the value counts, and the
    // other seven bits of the byte are kept.
    if (map::is_bit_band_alias(address)) {
        const map::AliasedBit target = map::aliased_bit(address);
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << target.bit);
        std::uint8_t& byte = image_[target.byte];
        byte = (value & 1u) != 0 ? static_cast<std::uint8_t>(byte | bit)
                                 : static_cast<std::uint8_t>(byte & ~bit);
        return;
    }
    // Lowest byte first: 0x09C3 with width 16 stores 0xC3 at address and 0x09 at address + 1.
    for (unsigned i = 0; i < width / 8; ++i) {
        image_[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t RecordingBus::load(std::uint32_t address, unsigned width) const {
    // Uses find because load is const and must not add entries for addresses that were never
    // stored.
    auto byte_at = [this](std::uint32_t a) -> std::uint32_t {
        const auto it = image_.find(a);
        return it == image_.end() ? 0u : it->second;
    };
    if (map::is_bit_band_alias(address)) {
        const map::AliasedBit target = map::aliased_bit(address);
        return (byte_at(target.byte) >> target.bit) & 1u;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width / 8; ++i) {
        value |= byte_at(address + i) << (8 * i);
    }
    return value;
}

} // namespace mvx::seam
