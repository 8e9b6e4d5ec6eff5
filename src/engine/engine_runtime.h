// The asynchronous side of the engines: one event loop on a few threads runs every engine's
// scheduler and event pump and one task per running worker; a separate pool runs blocking work
// (folder scans, hashing, unpacking). The tasks only wait (for timers, pipes, processes) and then
// call the engine's synchronous steps, never holding an engine's lock across a wait.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "engine/engine.h"
#include "shared/wake_signal.h"

namespace qlx {

// The text of an exception that reached the top of a task.
std::string exception_text(const std::exception_ptr& error);

// Writes "<task>: <text>" for an exception that reached the top of a task on standard error.
void report_escaped_exception(std::string_view task, const std::exception_ptr& error);

class EngineRuntime {
 public:
  explicit EngineRuntime(unsigned threads = 4, unsigned blocking_threads = 4);
  EngineRuntime(const EngineRuntime&) = delete;
  EngineRuntime& operator=(const EngineRuntime&) = delete;
  // Stops the loop and joins its threads; tasks still waiting are dropped.
  ~EngineRuntime();

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // A wake signal whose waiter is a scheduler task of this runtime.
  std::shared_ptr<WakeSignal> make_wake_signal();

  // Starts the engine's scheduler and event pump; they run until the runtime stops. The engine's
  // wake signal must come from `make_wake_signal`.
  void start_engine(std::shared_ptr<Engine> engine);

  // Runs a worker the scheduler started: writes its request, reads its streams, waits for its end
  // and settles its job. A started worker without a process is left to whoever faked it.
  void run_worker(std::shared_ptr<Engine> engine, StartedWorker worker);

  // Runs `task` on the blocking pool. An exception that escapes it is reported on standard error
  // under `what` instead of ending the process.
  template <class Task>
  void post_blocking(std::string_view what, Task task) {
    asio::post(blocking_, [what = std::string(what), task = std::move(task)]() mutable {
      try {
        task();
      } catch (...) {
        report_escaped_exception(what, std::current_exception());
      }
    });
  }

  void stop();

  // Stops the loop and the blocking pool, then waits at most `limit` for their threads. True when
  // every thread has ended. False when a task still runs (a blocking call that does not return):
  // its thread is left to end with the process, and the runtime must then never be destroyed.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  asio::io_context io_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace qlx
