/*
 * Turns an outcome into its lowercase word; a value outside the enum reads as "failed".
 */
#include "lifecycle/observer.hpp"

namespace corvanti::lifecycle {

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "ok";
    case Outcome::Changed: return "changed";
    case Outcome::Drift: return "drift";
    case Outcome::Failed: return "failed";
  }
  return "failed";
}

}  // namespace corvanti::lifecycle
