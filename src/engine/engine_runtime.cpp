/*
 * Runs engines as coroutines on one shared event loop. An engine gets a scheduler loop, which
 * hands the workers started by a pass to `run_worker`, and an emitter loop, which calls the pump
 * after a fixed delay. A worker task sends the request, passes both output streams to the engine
 * line by line, waits on the pidfd for the exit, and settles the job only after both readers have
 * ended. Strands take the place of locks: a wake signal shares one with its scheduler, and the
 * coroutines of one worker share another.
 */
#include "engine/engine_runtime.h"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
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

awaitable<void> scheduler_loop(EngineRuntime& runtime, std::shared_ptr<Engine> engine,
                               std::shared_ptr<AsioWakeSignal> wake) {
  SchedulerTimes times = engine->scheduler_start_times();
  for (;;) {
    for (auto& worker : engine->scheduler_pass(times)) {
      runtime.run_worker(engine, std::move(worker));
    }
    // Without a notification a pass still comes about once a second, which keeps the time-based
    // rules of the pass going.
    co_await wake->wait_for(std::chrono::seconds(1));
  }
}

awaitable<void> emitter_loop(std::shared_ptr<Engine> engine) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The delay is counted from the end of the last pass, so slow passes never pile up.
    timer.expires_after(std::chrono::milliseconds(150));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    engine->pump_pass();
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

awaitable<void> read_lines(std::shared_ptr<WorkerStreams> s, std::shared_ptr<Engine> engine,
                           std::uint64_t job_id, bool standard_output) {
  auto& stream = standard_output ? s->out : s->err;
  std::string buffer;
  for (;;) {
    std::error_code ec;
    const std::size_t n = co_await asio::async_read_until(
        stream, asio::dynamic_buffer(buffer), '\n', asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    // `n` counts the line break, and the buffer may already hold more than one line: with
    // "ab\ncd", `n` is 3, the line is "ab", and "cd" stays for the next read. The view points into
    // the buffer, so the erase must come after the call.
    const std::string_view line(buffer.data(), n - 1);
    if (standard_output) {
      engine->worker_stdout_line(job_id, line);
    } else {
      engine->worker_stderr_line(job_id, line);
    }
    buffer.erase(0, n);
  }
  if (!buffer.empty()) {  // a last line without its "\n"
    if (standard_output) {
      engine->worker_stdout_line(job_id, buffer);
    } else {
      engine->worker_stderr_line(job_id, buffer);
    }
  }
  if (--s->readers_left == 0) s->readers_done.cancel();
}

awaitable<void> worker_task(std::shared_ptr<Engine> engine, StartedWorker worker, Strand strand) {
  platform::Child& child = *worker.process.child;
  const std::uint32_t pid = worker.process.pid;
  auto s = std::make_shared<WorkerStreams>(strand, child, ::dup(child.pidfd()));
  s->readers_done.expires_at(asio::steady_timer::time_point::max());

  asio::co_spawn(strand, write_request(s, std::move(worker.request)), asio::detached);
  asio::co_spawn(strand, read_lines(s, engine, worker.job_id, true), asio::detached);
  asio::co_spawn(strand, read_lines(s, engine, worker.job_id, false), asio::detached);

  std::error_code ec;
  co_await s->exited.async_wait(asio::posix::descriptor::wait_read,
                                asio::redirect_error(use_awaitable, ec));
  // Whatever the worker started dies with it, so no leftover process keeps a pipe open; one that
  // escaped its group gets a short while before the pipes are closed on it.
  engine->worker_exited(pid);
  // The count is checked first because a cancel with no one waiting has no effect: readers that
  // ended before the exit would otherwise cost the full two seconds. No reader can run between the
  // check and the wait, as they share the strand.
  if (s->readers_left > 0) {
    s->readers_done.expires_after(std::chrono::seconds(2));
    co_await s->readers_done.async_wait(asio::redirect_error(use_awaitable, ec));
    if (s->readers_left > 0) {
      // Closing makes the pending reads complete with an error, but the readers see it only when
      // the strand runs them. The loop waits for that, so no line reaches the engine after the job
      // is settled.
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

std::shared_ptr<WakeSignal> EngineRuntime::make_wake_signal() {
  return std::make_shared<AsioWakeSignal>(io_);
}

void EngineRuntime::start_engine(std::shared_ptr<Engine> engine) {
  auto wake = std::dynamic_pointer_cast<AsioWakeSignal>(engine->wake_signal());
  // Nothing else holds this new signal, so such a scheduler runs on its one-second timeout alone.
  if (!wake) wake = std::make_shared<AsioWakeSignal>(io_);
  asio::co_spawn(wake->strand(), scheduler_loop(*this, engine, wake), asio::detached);
  asio::co_spawn(io_, emitter_loop(engine), asio::detached);
}

void EngineRuntime::run_worker(std::shared_ptr<Engine> engine, StartedWorker worker) {
  if (!worker.process.child) return;
  // One strand per worker puts that worker's coroutines in sequence while different workers can
  // still run in parallel.
  auto strand = asio::make_strand(io_);
  asio::co_spawn(strand, worker_task(std::move(engine), std::move(worker), strand), asio::detached);
}

}  // namespace qlx
