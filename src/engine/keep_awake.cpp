/*
 * Keeps a set of busy engines and runs one detached thread while that set is not empty. The first
 * busy engine creates a channel and the thread; the last to become idle closes the channel, on
 * which the thread drops its hold and ends. The thread shares the channel and the inhibitor, so
 * nobody has to join it.
 */
#include "engine/keep_awake.h"

#include <pthread.h>

#include <condition_variable>
#include <system_error>
#include <thread>

namespace qlx {

struct KeepAwakeChannel {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    changed.notify_all();
  }
  void wait_closed() {
    std::unique_lock lock(mutex);
    // The flag is tested before sleeping, so a close that comes before the thread gets here is not
    // lost.
    changed.wait(lock, [&] { return closed; });
  }
};

namespace {

void keep_awake_thread(std::shared_ptr<platform::PowerInhibitor> inhibitor,
                       std::shared_ptr<KeepAwakeChannel> channel) {
  pthread_setname_np(pthread_self(), "keep-awake");
  auto hold = inhibitor->keep_awake();
  channel->wait_closed();
  hold.reset();
}

}  // namespace

void set_engine_busy(KeepAwake& k, const void* engine, bool busy) {
  std::lock_guard lock(k.mutex);
  if (busy) {
    k.busy.insert(engine);
  } else {
    k.busy.erase(engine);
  }
  if (k.busy.empty() && k.sender) {
    k.sender->close();
    k.sender.reset();
  } else if (!k.busy.empty() && !k.sender) {
    auto channel = std::make_shared<KeepAwakeChannel>();
    try {
      std::thread(keep_awake_thread, k.inhibitor, channel).detach();
      // Stored only once the thread exists: a failed start leaves `sender` empty, which is what
      // lets a later call try again.
      k.sender = std::move(channel);
    } catch (const std::system_error&) {
      // Not kept awake this time; the next report that finds work in flight tries again.
    }
  }
}

bool keep_awake_active(KeepAwake& k) {
  std::lock_guard lock(k.mutex);
  return k.sender != nullptr;
}

}  // namespace qlx
