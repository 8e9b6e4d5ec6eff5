// Restarting the program, after an update or when the page asks. The running image's own file
// (/proc/self/exe) is the old version once an installer has renamed the new one into place, so
// the restart runs the program by the path it was started by, resolved once at start-up.
#pragma once

#include <filesystem>

namespace qlx::app {

// Resolves the program's path from `argv0` as the program was started: a path with a "/" is
// made absolute against the current folder (links are kept, so a link that now names another
// version leads there); a bare name found on PATH is the file the system started. Call it first
// thing, before anything changes the current folder.
void remember_program_path(const char* argv0);

// The path `remember_program_path` resolved; empty before it was called.
const std::filesystem::path& program_path();

// Replaces this process with a new run of the file at `program_path()`, with the same arguments.
// Returns only when that fails, having said why on standard error.
void restart_program(char** argv);

}  // namespace qlx::app
