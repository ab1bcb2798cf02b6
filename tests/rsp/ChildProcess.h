// A program started for a test, its standard output and error read through one pipe; killed
// if it is still running when the object goes, so no test leaves a process behind.
#pragma once

#include "Socket.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mvx::rsp::test {

using Clock = std::chrono::steady_clock;

// A program whose stdout and stderr come through a pipe (or stdout into a file, when
// `stdout_file` is given, and only stderr through the pipe); killed if still running when dropped.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv, const std::string& stdout_file = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        output_ = FileDescriptor(fds[0]);
        const FileDescriptor writeEnd(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdout_file.empty()) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) {
        if (pid_ > 0) {
            ::kill(pid_, number);
        }
    }

    // Output until `until` appears (empty: until the program closes it) or the deadline passes.
    std::string read(Clock::time_point deadline, std::string_view until = {}) {
        if (!output_) {
            return text_;
        }
        while (Clock::now() < deadline &&
               (until.empty() || text_.find(until) == std::string::npos)) {
            pollfd fd{output_.get(), POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&fd, 1, static_cast<int>(std::max(left.count(), 1L))) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(output_.get(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text_.append(buffer, static_cast<std::size_t>(count));
        }
        return text_;
    }

    // Exit status, or -1 when it has not exited by the deadline (it is killed then).
    int wait(Clock::time_point deadline) {
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= deadline) {
                return -1;
            }
            ::poll(nullptr, 0, 20);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    FileDescriptor output_;
    std::string text_;
};

} // namespace mvx::rsp::test
