// A debug server on the fake core for the test with the real debugger: prints "port N" once it
// listens, serves one debugger, and exits 0 when it detaches (1 when it kills or hangs up, 2
// when none comes or the session outlasts its time bound).
#include "FakeTarget.h"
#include "Server.h"

#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using mvx::rsp::ServeResult;

int main() {
    mvx::rsp::test::FakeTarget target;
    mvx::rsp::Server server(target, mvx::rsp::ServerOptions{});
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    if (!server.wait_for_debugger(20s)) {
        std::fprintf(stderr, "rsp-test-server: no debugger within 20 s\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int interruptsSeen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ServeResult result = ServeResult::Idle;
        if (!server.running()) {
            result = server.serve(100ms);
        } else if (const auto stop = target.runLastResume()) {
            server.report_stop(*stop);
        } else {
            // Runs until Ctrl-C, looking at the connection between "slices".
            result = server.poll();
            if (target.interrupts > interruptsSeen) {
                interruptsSeen = target.interrupts;
                server.report_stop(
                    {mvx::rsp::Signal::Interrupt, mvx::rsp::StopKind::Signal, 0, {}});
            }
            std::this_thread::sleep_for(5ms);
        }
        switch (result) {
        case ServeResult::Detached:
            std::printf("detached\n");
            return 0;
        case ServeResult::Killed:
        case ServeResult::Closed:
            std::printf("debugger left without detaching\n");
            return 1;
        default:
            break;
        }
    }
    std::fprintf(stderr, "rsp-test-server: session longer than 60 s\n");
    return 2;
}
