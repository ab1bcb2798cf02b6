// SPI port 0 modelled as far as the word exchange needs: a byte written to SPITX is answered
// at once by a byte that lands in the receive FIFO; SPISTA's RXFSTA field counts the bytes
// waiting; SPIRX pops one. The fake fails the test if either FIFO would hold more than four
// bytes or SPIRX is read empty.
//
// The answer is either a byte of a fixed, distinct sequence (0x80, 0x81, ...), which shows
// which buffer received what, or, as a chip with a 32-bit shift register would give it, the
// byte shifted in one word (four bytes) before (0 at first). Other registers are refused,
// or, for tests of code that also drives the UART, kept as plain memory.
#pragma once

#include "Bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace mvx::test {

class SpiPortFake : public seam::Bus {
  public:
    enum class Answer { Counting, WordBefore };
    enum class OtherRegisters { Refused, Memory };

    explicit SpiPortFake(Answer answer = Answer::Counting,
                         OtherRegisters others = OtherRegisters::Refused)
        : answer_(answer), others_(others) {}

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
        if (others_ == OtherRegisters::Memory) {
            return memory_[address];
        }
        ADD_FAILURE() << "unexpected read of 0x" << std::hex << address << " width " << width;
        return 0;
    }

    void write(std::uint32_t address, unsigned width, std::uint32_t value) override {
        if (address != kSpitx || width != 8) {
            if (others_ == OtherRegisters::Memory) {
                memory_[address] = value;
                return;
            }
            ADD_FAILURE() << "unexpected write of 0x" << std::hex << address;
            return;
        }
        if (rx_fifo_.size() >= kFifoDepth) {
            ADD_FAILURE() << "receive FIFO overrun: a fifth byte queued before reading";
        }
        mosi_.push_back(static_cast<std::uint8_t>(value));
        if (answer_ == Answer::Counting) {
            rx_fifo_.push_back(next_response_++);
        } else {
            const std::size_t n = mosi_.size();
            rx_fifo_.push_back(n > kWordBytes ? mosi_[n - 1 - kWordBytes] : 0);
        }
    }

    const std::vector<std::uint8_t>& mosi() const { return mosi_; }
    std::size_t waiting() const { return rx_fifo_.size(); }
    // The response that answered byte `index` of the whole exchange (0-based).
    static std::uint32_t response(std::size_t index) {
        return static_cast<std::uint8_t>(kFirstResponse + index);
    }

  private:
    static constexpr std::uint8_t kFirstResponse = 0x80;
    static constexpr std::size_t kWordBytes = 4;
    Answer answer_;
    OtherRegisters others_;
    std::map<std::uint32_t, std::uint32_t> memory_;
    std::vector<std::uint8_t> mosi_;
    std::deque<std::uint8_t> rx_fifo_;
    std::uint8_t next_response_ = kFirstResponse;
};

} // namespace mvx::test
