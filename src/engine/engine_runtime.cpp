#include "engine/engine_runtime.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/posix/descriptor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace qlx {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using Strand = asio::strand<asio::io_context::executor_type>;

// A wake signal kept on one strand: `notify` may come from any thread and is posted there, and
// the scheduler waits on the same strand, so a notification given while it is busy is remembered
// and ends its next wait at once.
class AsioWakeSignal final : public WakeSignal,
                             public std::enable_shared_from_this<AsioWakeSignal> {
 public:
  explicit AsioWakeSignal(asio::io_context& io) : strand_(asio::make_strand(io)) {}

  void notify() override {
    // The handler holds a shared pointer, so the signal outlives a notification still waiting to
    // run; the object must therefore be owned by a `shared_ptr`.
    asio::post(strand_, [self = shared_from_this()] {
      self->pending_ = true;
      if (self->timer_) self->timer_->cancel();
    });
  }

  const Strand& strand() const { return strand_; }

  // On the strand: until notified or `timeout` has passed.
  awaitable<void> wait_for(std::chrono::milliseconds timeout) {
    // Takes a notification that came during the last pass and skips the wait; several such
    // notifications count as one.
    if (std::exchange(pending_, false)) co_return;
    asio::steady_timer timer(strand_, timeout);
    timer_ = &timer;
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    // The timer lives in this coroutine's frame, so the pointer must be cleared before the frame
    // ends, or a later `notify` would cancel a destroyed timer.
    timer_ = nullptr;
    // The notification that ended this wait also set the flag; left set, it would end the next
    // wait at once too.
    pending_ = false;
  }

 private:
  Strand strand_;
  bool pending_ = false;
  asio::steady_timer* timer_ = nullptr;
};

// The end of a task that should never end: an exception is reported, never dropped silently.
auto reported_as(std::string task) {
  return [task = std::move(task)](const std::exception_ptr& error) {
    if (error) report_escaped_exception(task, error);
  };
}

// A pass that throws pauses the engine with the reason; the loop itself goes on, so a Start
// after the fault is served.
awaitable<void> scheduler_loop(EngineRuntime& runtime, std::shared_ptr<Engine> engine,
                               std::shared_ptr<AsioWakeSignal> wake) {
  SchedulerTimes times = engine->scheduler_start_times();
  for (;;) {
    try {
      for (auto& worker : engine->scheduler_pass(times)) {
        runtime.run_worker(engine, std::move(worker));
      }
    } catch (...) {
      engine->task_failed("scheduler", exception_text(std::current_exception()));
    }
    co_await wake->wait_for(std::chrono::seconds(1));
  }
}

awaitable<void> emitter_loop(std::shared_ptr<Engine> engine) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(150));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    try {
      engine->pump_pass();
    } catch (...) {
      engine->task_failed("event pump", exception_text(std::current_exception()));
    }
  }
}

// What one worker task's coroutines share. They all run on the task's strand.
struct WorkerStreams {
  // `release` hands the pipe ends over to the streams, which close them. The pidfd is a duplicate
  // because the stream closes its descriptor too, while the child keeps its own for `wait`.
  WorkerStreams(const Strand& strand, platform::Child& child, int pidfd_copy)
      : in(strand, child.stdin_pipe().release()),
        out(strand, child.stdout_pipe().release()),
        err(strand, child.stderr_pipe().release()),
        exited(strand, pidfd_copy),
        readers_done(strand) {}

  asio::posix::stream_descriptor in, out, err, exited;
  asio::steady_timer readers_done;  // cancelled when both readers have reached their ends
  int readers_left = 2;
};

// The request is taken by value so that its bytes stay in the coroutine's frame until the write is
// complete. Closing the pipe afterwards gives the worker the end of its input.
awaitable<void> write_request(std::shared_ptr<WorkerStreams> s, std::string request) {
  std::error_code ec;
  co_await asio::async_write(s->in, asio::buffer(request), asio::redirect_error(use_awaitable, ec));
  s->in.close(ec);  // the worker's exit decides what a failed write meant
}

// One line of the worker's. A line whose handling throws ends the job's worker and pauses the
// engine; the stream is still read to its end, so the worker's task can finish.
void take_line(Engine& engine, std::uint64_t job_id, bool standard_output, std::string_view line) {
  try {
    if (standard_output) {
      engine.worker_stdout_line(job_id, line);
    } else {
      engine.worker_stderr_line(job_id, line);
    }
  } catch (...) {
    engine.task_failed("worker task", exception_text(std::current_exception()), job_id);
  }
}

awaitable<void> read_lines(std::shared_ptr<WorkerStreams> s, std::shared_ptr<Engine> engine,
                           std::uint64_t job_id, bool standard_output) {
  auto& stream = standard_output ? s->out : s->err;
  std::string buffer;
  for (;;) {
    std::error_code ec;
    const std::size_t n = co_await asio::async_read_until(
        stream, asio::dynamic_buffer(buffer), '\n', asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    take_line(*engine, job_id, standard_output, std::string_view(buffer.data(), n - 1));
    buffer.erase(0, n);
  }
  if (!buffer.empty()) take_line(*engine, job_id, standard_output, buffer);  // no "\n" at its end
  if (--s->readers_left == 0) s->readers_done.cancel();
}

awaitable<void> worker_task(std::shared_ptr<Engine> engine, StartedWorker worker, Strand strand) {
  platform::Child& child = *worker.process.child;
  const std::uint32_t pid = worker.process.pid;
  auto s = std::make_shared<WorkerStreams>(strand, child, ::dup(child.pidfd()));
  s->readers_done.expires_at(asio::steady_timer::time_point::max());

  asio::co_spawn(strand, write_request(s, std::move(worker.request)), reported_as("worker input"));
  asio::co_spawn(strand, read_lines(s, engine, worker.job_id, true), reported_as("worker output"));
  asio::co_spawn(strand, read_lines(s, engine, worker.job_id, false), reported_as("worker output"));

  std::error_code ec;
  co_await s->exited.async_wait(asio::posix::descriptor::wait_read,
                                asio::redirect_error(use_awaitable, ec));
  // Whatever the worker started dies with it, so no leftover process keeps a pipe open; one that
  // escaped its group gets a short while before the pipes are closed on it.
  engine->worker_exited(pid);
  if (s->readers_left > 0) {
    s->readers_done.expires_after(std::chrono::seconds(2));
    co_await s->readers_done.async_wait(asio::redirect_error(use_awaitable, ec));
    if (s->readers_left > 0) {
      s->out.close(ec);
      s->err.close(ec);
      while (s->readers_left > 0) {
        s->readers_done.expires_after(std::chrono::milliseconds(10));
        co_await s->readers_done.async_wait(asio::redirect_error(use_awaitable, ec));
      }
    }
  }
  const std::optional<int> code = child.wait();
  engine->worker_ended(worker.job_id, pid, code);
}

}  // namespace

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

void report_escaped_exception(std::string_view task, const std::exception_ptr& error) {
  const std::string text = exception_text(error);
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(task.size()), task.data(), text.c_str());
}

EngineRuntime::EngineRuntime(unsigned threads, unsigned blocking_threads)
    : blocking_(blocking_threads) {
  // The guard keeps `run` from returning while no task is queued; each thread holds a share of it.
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
      io_.get_executor());
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, guard] { io_.run(); });
  }
}

EngineRuntime::~EngineRuntime() {
  stop();
}

void EngineRuntime::stop() {
  // A second call, such as the destructor's after an explicit stop, returns at once. The first
  // call joins the loop's threads and so must not come from one of them.
  if (std::exchange(stopped_, true)) return;
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

bool EngineRuntime::stop_within(std::chrono::milliseconds limit) {
  if (std::exchange(stopped_, true)) return true;
  io_.stop();
  blocking_.stop();
  // The joins run on a thread of their own, so the wait for them can give up.
  std::packaged_task<void()> join_all([this] {
    for (auto& t : threads_) t.join();
    blocking_.join();
  });
  std::future<void> joined = join_all.get_future();
  std::thread joiner(std::move(join_all));
  if (joined.wait_for(limit) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  joiner.detach();
  return false;
}

std::shared_ptr<WakeSignal> EngineRuntime::make_wake_signal() {
  return std::make_shared<AsioWakeSignal>(io_);
}

void EngineRuntime::start_engine(std::shared_ptr<Engine> engine) {
  auto wake = std::dynamic_pointer_cast<AsioWakeSignal>(engine->wake_signal());
  if (!wake) wake = std::make_shared<AsioWakeSignal>(io_);
  const std::string tool(engine->name());
  asio::co_spawn(wake->strand(), scheduler_loop(*this, engine, wake),
                 reported_as(tool + " scheduler"));
  asio::co_spawn(io_, emitter_loop(engine), reported_as(tool + " event pump"));
}

void EngineRuntime::run_worker(std::shared_ptr<Engine> engine, StartedWorker worker) {
  if (!worker.process.child) return;
  auto strand = asio::make_strand(io_);
  const std::uint64_t job_id = worker.job_id;
  asio::co_spawn(strand, worker_task(engine, std::move(worker), strand),
                 [engine, job_id](const std::exception_ptr& error) {
                   if (error) engine->task_failed("worker task", exception_text(error), job_id);
                 });
}

}  // namespace qlx
