// The host side of the register seam: a bus that register accesses of the driver sources
// reach when they run on the host. Peripheral models, the recording bus of the unit tests
// and the emulated board all implement this one interface.
#pragma once

#include <cstdint>

namespace mvx::seam {

class Bus {
  public:
    virtual ~Bus() = default;
    // width is 8, 16 or 32 (bits); a read returns the value zero-extended.
    virtual std::uint32_t read(std::uint32_t address, unsigned width) = 0;
    virtual void write(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
};

// Routes the driver sources' register accesses to `bus` until the guard goes out of scope;
// the previous bus is restored then. With no bus attached an access aborts with a message.
class BusAttachment {
  public:
    explicit BusAttachment(Bus& bus);
    ~BusAttachment();
    BusAttachment(const BusAttachment&) = delete;
    BusAttachment& operator=(const BusAttachment&) = delete;

  private:
    Bus* previous_;
};

} // namespace mvx::seam
