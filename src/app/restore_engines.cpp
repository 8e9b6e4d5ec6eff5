/*
 * Builds the engines one tool at a time: the saved state is recovered, the parts are gathered
 * around it, and the engine is started before it is put in `engines`.
 */
#include "app/restore_engines.h"

#include "engine/engine.h"
#include "engine/queue_file.h"
#include "tools/tool_hooks_for.h"

namespace qlx::app {

void restore_engines(Engines& engines, EngineRuntime& runtime, const RestoreInputs& inputs) {
  for (ToolKey tool : kEngineOrder) {
    auto hooks = tool_hooks(tool, inputs.tools);
    // A tool without hooks is passed over before its queue is recovered, and this function sets no
    // engine for it.
    if (!hooks) continue;
    EngineState state = inputs.processors
                            ? recover_engine_state(inputs.data_dir, tool, inputs.processors)
                            : recover_engine_state(inputs.data_dir, tool);

    EngineParts parts;
    parts.queue_path = queue_file_path(inputs.data_dir, tool);
    parts.shared = inputs.shared;
    parts.sink = inputs.make_sink();
    // The engine registers its wake signal with the worker budget.
    parts.wake = runtime.make_wake_signal();
    parts.runtime = inputs.runtime;
    parts.matters = inputs.tools.matters;
    // Assigned only when one was given, so that null doesn't replace the default in `EngineParts`.
    if (inputs.trash) parts.trash = inputs.trash;
    auto engine = std::make_shared<Engine>(std::move(hooks), std::move(parts), std::move(state));
    runtime.start_engine(engine);
    engines.set(tool, std::move(engine));
  }
}

}  // namespace qlx::app
