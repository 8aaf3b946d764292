// Ending the outside programs a thread has started, so that closing the
// window never leaves a command's program running on its own.
#pragma once

#include <cstdint>

namespace corvanti::shell {

// The calling thread's id as the system knows it.
std::int64_t current_thread_id();

// Signals every process that the thread started and that still runs (or has
// not been waited for yet). `forcefully` asks for an end that cannot be
// refused. Answers how many were signalled.
int end_children_of(std::int64_t thread_id, bool forcefully);

}  // namespace corvanti::shell
