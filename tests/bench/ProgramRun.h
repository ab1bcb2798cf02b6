// The bench as a program for the tests: run in a folder of the test's own under TMPDIR,
// with its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mvx::bench::testing {

namespace fs = std::filesystem;

const std::string kProgram = MIRVEX_BENCH_PROGRAM;
const std::string kImage = MIRVEX_FIRMWARE_IMAGE;
const std::string kImageDir = MIRVEX_TEST_IMAGE_DIR;
const std::string kConsoleImage = (fs::path(kImage).parent_path() / "ZorvanConsole.elf").string();

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
  protected:
    Program() : dir_(scratch_dir()) { fs::create_directories(dir_); }
    ~Program() override { fs::remove_all(dir_); }

    // Runs the bench in the test's own folder, or in `folder`.
    Outcome run(const std::string& args, const fs::path& folder = {}) const {
        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        // A guard against a bench that blocks: killed after a minute, whatever it does.
        const std::string command = (folder.empty() ? "" : "cd '" + folder.string() + "' && ") +
                                    "timeout -k 5 60 " + kProgram + " " + args + " >" +
                                    out.string() + " 2>" + err.string() + " </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    fs::path file(const std::string& name) const { return dir_ / name; }

    // One folder of the temporary folder per test; a parameterised test's name has a '/', which
    // would make it a folder inside a folder that the removal leaves behind.
    static fs::path scratch_dir() {
        std::string name = "mirvex-bench-test-" + std::to_string(::getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return fs::temp_directory_path() / name;
    }

    fs::path dir_;
};

} // namespace mvx::bench::testing
