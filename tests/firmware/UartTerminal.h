// The operator's terminal and the UART interrupt, for host tests of the console: a thread
// that, each time the firmware raises ucWaitForRX, puts the next reply byte into COMRX and
// runs UART_Int_Handler as the interrupt would. It delivers only while the firmware waits,
// as a pacing terminal does, and touches the bus only then, when the main line does not.
// The two flags stay plain volatile bytes, as on the Mirvex: the hand-over between the threads
// relies on the host's in-order visibility of those single-byte accesses (a fence on this side).
#pragma once

#include "MirvexDriver.h"
#include "RecordingBus.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvx::test {

class UartTerminal {
  public:
    static constexpr std::uint32_t kComTxRx = 0x40005000;
    static constexpr std::uint32_t kComIir = 0x40005008;
    static constexpr std::uint32_t kComLsr = 0x40005014;
    static constexpr std::uint8_t kRxBufferFull = 0x04;
    static constexpr std::uint8_t kNoInterrupt = 0x01;

    explicit UartTerminal(seam::RecordingBus& bus) : bus_(bus) {
        bus_.poke(kComLsr, 8, 0x60); // THRE and TEMT: the transmitter is idle
        bus_.poke(kComIir, 8, kNoInterrupt);
        ucWaitForRX = 0;
        ucComRx = 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~UartTerminal() {
        stop_ = true;
        thread_.join();
    }
    UartTerminal(const UartTerminal&) = delete;
    UartTerminal& operator=(const UartTerminal&) = delete;

    void Reply(std::initializer_list<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        replies_.insert(replies_.end(), bytes);
    }

    // One received byte with no receiver waiting, from the calling thread.
    void Unsolicited(std::uint8_t byte) { Deliver(byte); }

    // Everything sent on COMTX so far, as text.
    std::string Sent() const {
        std::string text;
        for (const seam::BusAccess& a : bus_.writes_to(kComTxRx)) {
            text.push_back(static_cast<char>(a.value));
        }
        return text;
    }

    // How many bytes had been sent when each wait for a reply byte began.
    std::vector<std::size_t> SentAtEachWait() const {
        std::lock_guard lock(mutex_);
        return sent_at_wait_;
    }

    std::size_t RepliesLeft() const {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

  private:
    void Run() {
        while (!stop_) {
            if (ucWaitForRX != 1) {
                std::this_thread::yield();
                continue;
            }
            std::atomic_thread_fence(std::memory_order_seq_cst);
            std::uint8_t byte = 0;
            {
                std::lock_guard lock(mutex_);
                if (replies_.empty()) {
                    continue; // the test has not given a reply: the firmware waits on
                }
                byte = replies_.front();
                replies_.pop_front();
                sent_at_wait_.push_back(bus_.writes_to(kComTxRx).size());
            }
            Deliver(byte); // clears ucWaitForRX: the next wait is the next RecString
        }
    }

    void Deliver(std::uint8_t byte) {
        bus_.poke(kComTxRx, 8, byte);
        bus_.poke(kComIir, 8, kRxBufferFull);
        UART_Int_Handler();
        bus_.poke(kComIir, 8, kNoInterrupt);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    seam::RecordingBus& bus_;
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> replies_;
    std::vector<std::size_t> sent_at_wait_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace mvx::test
