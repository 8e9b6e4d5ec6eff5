// The asynchronous side of the engines: one event loop on a few threads runs every engine's
// scheduler and event pump and one task per running worker; a separate pool runs blocking work
// (folder scans, hashing, unpacking). The tasks only wait (for timers, pipes, processes) and then
// call the engine's synchronous steps, never holding an engine's lock across a wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "engine/engine.h"
#include "shared/wake_signal.h"

namespace qlx {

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

  void stop();

 private:
  asio::io_context io_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace qlx
