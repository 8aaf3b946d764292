/*
 * Writes notes as flushed lines and holds the one shared stderr sink.
 */
#include "core/log.hpp"

#include <iostream>

namespace corvanti {

void StreamLog::note(std::string_view line) { stream_ << line << '\n' << std::flush; }

LogSink& stderr_log() {
  static StreamLog log(std::cerr);
  return log;
}

}  // namespace corvanti
