/*
 * Copies the three values in one call, so they match under one lock hold.
 */
#include "engine/engine_state.h"

namespace qlx {

EngineMeta capture_meta(const EngineState& state) {
  return EngineMeta{state.settings, state.fatal, state.state};
}

}  // namespace qlx
