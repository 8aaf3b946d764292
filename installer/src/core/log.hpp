// The one place a command reports progress while it runs.
#pragma once

#include <iosfwd>
#include <string_view>

namespace corvanti {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // A progress note for the installer's standard error ("[installer] ...").
  virtual void note(std::string_view line) = 0;
  // One line of an outside program's output, as soon as it is complete.
  virtual void output(std::string_view) {}
  // A short passing state, for example the seconds left in a wait.
  virtual void status(std::string_view) {}
};

// Notes go to `stream`, one line each, flushed; the rest is dropped.
class StreamLog : public LogSink {
 public:
  explicit StreamLog(std::ostream& stream) : stream_(stream) {}
  void note(std::string_view line) override;

 private:
  std::ostream& stream_;
};

// The installer's standard error stream.
LogSink& stderr_log();

}  // namespace corvanti
