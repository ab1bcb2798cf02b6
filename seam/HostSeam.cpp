// Definition of the seam functions that mvx::Register calls in the host build.
#include "Bus.h"

#include "MirvexRegister.h"

#include <cstdio>
#include <cstdlib>

namespace mvx::seam {
namespace {
// Shared by all guards and register accesses. Each guard remembers the bus it replaced, so nested
// guards work like a stack and must end in reverse order of creation; otherwise an access could
// reach a bus whose guard is already gone.
Bus* attached = nullptr;

// Aborts rather than returning a made-up value, so a forgotten attachment shows up at its first
// access.
Bus& current(std::uint32_t address) {
    if (attached == nullptr) {
        std::fprintf(stderr, "register access at 0x%08X with no bus attached\n",
                     static_cast<unsigned>(address));
        std::abort();
    }
    return *attached;
}
} // namespace

BusAttachment::BusAttachment(Bus& bus) : previous_(attached) {
    attached = &bus;
}
BusAttachment::~BusAttachment() {
    attached = previous_;
}

} // namespace mvx::seam

namespace mvx::seam {
std::uint32_t bus_read(std::uint32_t address, unsigned width) {
    return seam::current(address).read(address, width);
}
void bus_write(std::uint32_t address, unsigned width, std::uint32_t value) {
    seam::current(address).write(address, width, value);
}
} // namespace mvx::seam
