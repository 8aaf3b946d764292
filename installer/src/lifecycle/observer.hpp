// How a run of install, status, repair or uninstall tells what it does: the
// lines a person reads, in order, and for a tool each step's outcome and each
// change it made on the machine. The terminal front end shows the lines and
// gathers the rest for --json.
#pragma once

#include <string_view>

namespace corvanti::lifecycle {

enum class Outcome { Ok, Changed, Drift, Failed };

// "ok", "changed", "drift", "failed".
std::string_view outcome_name(Outcome outcome);

class Observer {
 public:
  virtual ~Observer() = default;
  // What is being done, and what came of it.
  virtual void line(std::string_view text) = 0;
  // What went wrong (standard error in a terminal).
  virtual void error(std::string_view text) = 0;
  // A step ended; `name` is one of the step names in texts.hpp or a check's.
  virtual void step(std::string_view name, Outcome outcome, std::string_view message) = 0;
  // Something the run changed on the machine, after its step.
  virtual void change(std::string_view what) = 0;
};

}  // namespace corvanti::lifecycle
