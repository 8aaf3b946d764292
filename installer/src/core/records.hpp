// Records shared by several command families, with their JSON form.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace corvanti {

// One check's outcome: a prerequisite, or the container's health.
struct PrereqCheck {
  std::string name;
  bool passed = false;
  std::string message;
  std::optional<std::string> details;
};

inline Record to_record(const PrereqCheck& c) {
  Record r = Record::object();
  r["name"] = c.name;
  r["passed"] = c.passed;
  r["message"] = c.message;
  r["details"] = c.details ? Record(*c.details) : Record(nullptr);
  return r;
}

}  // namespace corvanti
