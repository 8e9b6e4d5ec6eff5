// Keeps the computer awake while any engine runs work. One record for all engines: a thread
// holding the system's inhibition exists exactly while at least one engine reports itself busy.
// The inhibition is taken and withdrawn on that thread, never under an engine's lock.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "platform/power.h"

namespace qlx {

struct KeepAwakeChannel;

struct KeepAwake {
  // The keep-awake thread shares the inhibitor, so it may outlive this record.
  explicit KeepAwake(std::shared_ptr<platform::PowerInhibitor> power = platform::system_power())
      : inhibitor(std::move(power)) {}

  std::shared_ptr<platform::PowerInhibitor> inhibitor;
  std::mutex mutex;
  std::set<const void*> busy;  // engines, by identity
  // Present while the keep-awake thread runs; closing it ends the thread.
  std::shared_ptr<KeepAwakeChannel> sender;
};

// Records whether `engine` has work in flight, starting or ending the keep-awake thread as the
// set of busy engines fills or empties. Called with the engine's own lock held.
void set_engine_busy(KeepAwake& keep_awake, const void* engine, bool busy);

// Whether the keep-awake thread is meant to run now.
bool keep_awake_active(KeepAwake& keep_awake);

}  // namespace qlx
