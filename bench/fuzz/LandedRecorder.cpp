#include "bench/fuzz/LandedRecorder.h"

#include <array>

namespace mvx::fuzz {

LandedRecorder::LandedRecorder(bench::BenchSession& session)
    : session_(session), wait_flag_(session.address_of("ucWaitForRX")) {
    session_.listen(*this);
}

LandedRecorder::~LandedRecorder() {
    session_.stop_listening(*this);
}

bool LandedRecorder::receive_waiting() const {
    std::array<std::uint8_t, 1> flag{};
    // RAM reads have no side effects; the flag lies in the image's own data.
    return session_.run().emulator().debug_read(wait_flag_, flag) && flag[0] == 1;
}

void LandedRecorder::on_uart_rx(model::Cycles, std::uint8_t byte, bool, model::LineFault fault) {
    landed_.push_back({byte, fault, receive_waiting()});
}

} // namespace mvx::fuzz
