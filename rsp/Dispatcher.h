// Turns each packet of the debugger into calls on the Target and the reply payloads. Knows
// nothing of sockets or framing: the Server sends what it returns.
#pragma once

#include "Target.h"

#include <string>
#include <string_view>
#include <vector>

namespace mvx::rsp {

// What the connection does once the replies are sent.
enum class After {
    Reply,   // wait for the next packet
    Resumed, // the core runs; its stop reply comes later
    NoAck,   // stop acknowledging packets from now on
    Detach,  // the debugger leaves, the run goes on
    Kill,    // the debugger ends the run
};

struct Response {
    std::vector<std::string> replies; // payloads before escaping and framing, in order
    After after = After::Reply;
};

class Dispatcher {
  public:
    explicit Dispatcher(Target& target) : target_(target) {}

    Response handle(std::string_view packet);
    // The T or S reply for a stop; `?` repeats the last one.
    std::string stop_reply(const StopEvent& stop);

  private:
    Response query(std::string_view packet);
    Response v_packet(std::string_view packet);
    std::string read_all_registers();
    std::string write_all_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    Response resume(ResumeMode mode, std::string_view address);
    Response monitor(std::string_view hexCommand);

    Target& target_;
    StopEvent last_{};
};

} // namespace mvx::rsp
