// Runs the page's commands one at a time, in the order they arrive, on one
// thread of their own, so the window keeps painting while a command such as
// the image pull takes minutes. Each answer is handed back to the window's
// thread through `post`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "core/json.hpp"

namespace corvanti::shell {

class CommandWorker {
 public:
  using Task = std::function<void()>;
  // Runs a task on the window's thread.
  using Post = std::function<void(Task)>;
  using Done = std::function<void(Answer)>;

  CommandWorker(const CommandTable& table, Post post);
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues one call; `done` runs on the window's thread with its answer.
  void submit(std::string name, Json arguments, Done done);

  // Queues other work (the updater's): `work` runs on this worker's thread,
  // then `done` on the window's thread.
  void submit_task(Task work, Task done);

  // Runs nothing more that is queued; ends the outside programs of a command
  // still running, politely first, and waits for the thread up to `patience`.
  // False when the thread is still busy then (it is left to the process's
  // end, which must then not run static destructors).
  bool stop(std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

 private:
  struct Job {
    std::string name;
    Json arguments;
    Done done;
    Task work, work_done;  // other work instead of a command, when set
  };
  void run();

  const CommandTable& table_;
  Post post_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool stopping_ = false, busy_ = false, finished_ = false;
  std::int64_t thread_id_ = 0;
  std::thread thread_;
};

}  // namespace corvanti::shell
