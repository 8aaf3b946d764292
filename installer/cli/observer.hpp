// The life cycle's lines on the terminal, and its steps and changes into the
// --json report when there is one.
#pragma once

#include "lifecycle/observer.hpp"
#include "report.hpp"
#include "terminal.hpp"

namespace corvanti::cli {

class TerminalObserver final : public lifecycle::Observer {
 public:
  TerminalObserver(Terminal& terminal, Report* report) : terminal_(terminal), report_(report) {}
  void line(std::string_view text) override { terminal_.line(text); }
  void error(std::string_view text) override { terminal_.error(text); }
  void step(std::string_view name, lifecycle::Outcome outcome, std::string_view message) override {
    if (report_) report_->step(name, lifecycle::outcome_name(outcome), message);
  }
  void change(std::string_view what) override {
    if (report_) report_->change(what);
  }

 private:
  Terminal& terminal_;
  Report* report_;
};

}  // namespace corvanti::cli
