// SPI port 0 modelled as far as the word exchange needs: a byte written to SPITX is answered
// at once with a byte of a fixed, distinct sequence (0x80, 0x81, ...), which lands in the
// receive FIFO; SPISTA's RXFSTA field counts the bytes waiting; SPIRX pops one. The fake
// fails the test if either FIFO would hold more than four bytes or SPIRX is read empty.
#pragma once

#include "Bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace mvx::test {

class SpiPortFake : public host::Bus {
  public:
    static constexpr std::uint32_t kSpista = 0x40004000;
    static constexpr std::uint32_t kSpirx = 0x40004004;
    static constexpr std::uint32_t kSpitx = 0x40004008;
    static constexpr std::size_t kFifoDepth = 4;

    std::uint32_t read(std::uint32_t address, unsigned width) override {
        if (address == kSpista && width == 16) {
            return static_cast<std::uint32_t>(rx_fifo_.size()) << 8;
        }
        if (address == kSpirx && width == 8) {
            if (rx_fifo_.empty()) {
                ADD_FAILURE() << "SPIRX read with the receive FIFO empty";
                return 0;
            }
            const std::uint8_t byte = rx_fifo_.front();
            rx_fifo_.pop_front();
            return byte;
        }
        ADD_FAILURE() << "unexpected read of 0x" << std::hex << address << " width " << width;
        return 0;
    }

    void write(std::uint32_t address, unsigned width, std::uint32_t value) override {
        if (address != kSpitx || width != 8) {
            ADD_FAILURE() << "unexpected write of 0x" << std::hex << address;
            return;
        }
        if (rx_fifo_.size() >= kFifoDepth) {
            ADD_FAILURE() << "receive FIFO overrun: a fifth byte queued before reading";
        }
        mosi_.push_back(static_cast<std::uint8_t>(value));
        rx_fifo_.push_back(next_response_++);
    }

    const std::vector<std::uint8_t>& mosi() const { return mosi_; }
    std::size_t waiting() const { return rx_fifo_.size(); }
    // The response that answered byte `index` of the whole exchange (0-based).
    static std::uint32_t response(std::size_t index) {
        return static_cast<std::uint8_t>(kFirstResponse + index);
    }

  private:
    static constexpr std::uint8_t kFirstResponse = 0x80;
    std::vector<std::uint8_t> mosi_;
    std::deque<std::uint8_t> rx_fifo_;
    std::uint8_t next_response_ = kFirstResponse;
};

} // namespace mvx::test
