// Each tool's whole queue in one file, `<tool>-queue.json` in the data folder: its settings, its
// jobs, the next job id, the engine's run state and the partial outputs of the workers that were
// running when the file was written. The engine writes it while it works and when it shuts
// down; at start-up the recovery rebuilds the engine's state from it, so a queue survives a
// restart or a crash: finished jobs stay finished, interrupted ones are queued again, and what
// interrupted workers left half-written is deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/engine_state.h"
#include "model/job.h"
#include "model/tool.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace qlx {

// A worker that was running when the file was written. Only the second form is written; the
// first, a [pid, path] pair, comes from older files.
struct InFlightV1 {
  std::uint32_t pid = 0;
  std::filesystem::path partial;  // its ".txt" sibling counts as a partial output too
  bool operator==(const InFlightV1&) const = default;
};
struct InFlightV2 {
  std::uint32_t pid = 0;
  std::vector<std::filesystem::path> partials;
  bool operator==(const InFlightV2&) const = default;
};
using InFlight = std::variant<InFlightV1, InFlightV2>;

// The content of one queue file.
struct Persisted {
  std::uint32_t version = 1;  // never compared
  Json settings;              // handed to the settings procedure as it is
  std::vector<Job> jobs;
  std::uint64_t next_id = 1;
  RunState state = RunState::idle;
  std::vector<InFlight> in_flight;
};

// `<data_dir>/<tool>-queue.json`, and its temporary copy `<tool>-queue.json.tmp`.
std::filesystem::path queue_file_path(const std::filesystem::path& data_dir, ToolKey tool);
std::filesystem::path queue_temp_path(const std::filesystem::path& queue_file);
// Where an unreadable queue file is kept: `<tool>-queue.json.bad`.
std::filesystem::path queue_bad_path(const std::filesystem::path& queue_file);

// The file's text (compact, keys in their fixed order), built with the engine's lock held, or a
// failure when a path or text in it is not valid UTF-8.
Result<std::string> persisted_to_json(const EngineState& state);

// Writes the member `in_flight`.
void write_in_flight(JsonWriter& w, std::span<const InFlightV2> entries);

// Replaces the file with `bytes` through its temporary copy, flushed before the rename, so the
// file is always either the old text or the new one. The failure is for the caller (the queue
// stays unsaved); the user is not told.
Status write_json_atomic(const std::filesystem::path& queue_file, std::string_view bytes);

// The whole file's text; any fault anywhere (a job, an in-flight entry, a key given twice, a
// required member missing) makes the file unreadable.
Result<Persisted> read_persisted(std::string_view bytes);
Result<std::vector<InFlight>> read_in_flight(const Json& v);

// Deletes the partial outputs one entry names. Only names that hold ".qlx-partial" are
// deleted, so a damaged or hand-edited file cannot make start-up delete anything else; links
// are removed, never followed; a path ending in "/" names its folder. The hidden second name of
// an original that was being replaced is put back at the original's path when that is empty,
// else removed; `inputs` (the jobs' inputs) name that original even when its hidden name had to be
// shortened. Failures are passed over. No process is looked for.
void remove_in_flight_partials(const InFlight& entry,
                               std::span<const std::filesystem::path> inputs = {},
                               platform::FileSystem& fs = platform::real_file_system());

// The starting state of one tool's engine from its queue file: settings, jobs, next id and run
// state, with an empty in-flight table. A missing file gives the empty state; an unreadable one
// is kept aside as `<tool>-queue.json.bad` (with a line on standard error) and gives the empty
// state too, so the next save cannot destroy it.
// `processors` is the logical processor count the default settings follow.
EngineState recover_engine_state(const std::filesystem::path& data_dir, ToolKey tool,
                                 unsigned processors = platform::logical_processor_count());

// The saves of one tool's queue file. The engine builds the text under its lock and writes it
// after releasing it, so a periodic save and the shutdown save can reach the disk in either
// order; each text carries the number of its building, writes are serialised, and a text built
// earlier is never written over one built later.
class QueueFile {
 public:
  struct Text {
    std::uint64_t generation = 0;
    std::string bytes;
  };

  explicit QueueFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // With the engine's lock held.
  Result<Text> build(const EngineState& state);

  // After the lock is released. Succeeds when this text, or one built later, is on disk; a
  // failure means the queue is still unsaved.
  Status save(const Text& text);

 private:
  const std::filesystem::path path_;
  std::atomic<std::uint64_t> built_{0};
  std::mutex save_mutex_;
  std::uint64_t saved_ = 0;  // the generation of the text on disk
};

}  // namespace qlx
