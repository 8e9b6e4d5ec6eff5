// The engines brought back at start-up, one per tool, from their queue files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "engine/engine_runtime.h"
#include "engine/event_sink.h"
#include "engine/tool_engine.h"
#include "platform/trash.h"
#include "runtime/worker_config.h"
#include "shared/shared.h"
#include "tools/tool_services.h"

namespace qlx::app {

struct RestoreInputs {
  std::filesystem::path data_dir;
  Shared shared;
  Result<WorkerConfig> runtime = fail("The OCR engine isn't installed");
  // A new sink for each engine.
  std::function<std::unique_ptr<EventSink>()> make_sink;
  ToolServices tools;
  platform::Trash* trash = nullptr;  // the desktop's Trash when null
  unsigned processors = 0;           // for the settings' defaults; the system's count when 0
};

// For each tool in engine order whose hooks are built into the program: its state recovered from
// `<tool>-queue.json` (interrupted jobs queued again, leftover partial outputs deleted, never
// restored running), the engine built with its own copy of the runtime result, its scheduler and
// event pump started on `runtime`, and the engine added to `engines`.
void restore_engines(Engines& engines, EngineRuntime& runtime, const RestoreInputs& inputs);

}  // namespace qlx::app
