// The operator's form on the page: every field of zorvan's one table with its range or
// choices, the five words the firmware's encoders give for what the form holds (computed
// here, never by the page), settings files loaded and saved in zorvan's own format, and
// Program: zorvan's paced dialogue over a line, its progress and its verdict pushed to the
// page as `zorvan program` gives them.
#pragma once

#include "StudioServer.h"

#include "Dialogue.h"
#include "SettingsFile.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mvx::studio {

// What the form holds, checked by zorvan's settings parser and the console's ranges.
struct FormSettings {
    // Set when the settings parser takes the values (the words can be computed), even where
    // the console refuses one (the power-on MOD value 0): `problems` says so.
    std::optional<zorvan::SettingsFile> file;
    nlohmann::json problems = nlohmann::json::object(); // field name: the refusal
    std::vector<std::string> general;                   // refusals of no one field
    bool accepted() const { return file && problems.empty() && general.empty(); }
};

// The form's values ({"int": "600", "prescaler": "8/9", ...}) put through zorvan's settings
// parser, as a settings file's text, and the console's ranges.
FormSettings check_form(const nlohmann::json& values);

class OperatorDesk {
  public:
    // Opens the line for one Program (throws zorvan::LineError saying why not).
    using OpenLine = std::function<std::unique_ptr<zorvan::Line>()>;
    OperatorDesk(StudioServer& server, OpenLine open, zorvan::DialogueOptions options);
    ~OperatorDesk(); // waits for a Program under way, whose every wait has a time-out
    OperatorDesk(const OperatorDesk&) = delete;
    OperatorDesk& operator=(const OperatorDesk&) = delete;

    bool programming() const { return busy_.load(); }

  private:
    Reply program(const nlohmann::json& values);
    void run_program(zorvan::SettingsFile file);

    StudioServer& server_;
    OpenLine open_;
    zorvan::DialogueOptions options_;
    std::atomic<bool> busy_{false};
    std::thread worker_;
};

} // namespace mvx::studio
