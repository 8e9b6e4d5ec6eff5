// Where one job's results go: the final path of each output, the partial path the worker writes
// instead, and what the commit has to do around them.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qlx {

struct PlannedOutput {
  std::filesystem::path final_path;    // where the output ends up
  std::filesystem::path partial_path;  // where the worker writes it; its name holds ".qlx-partial"
  bool optional = false;               // the worker may leave it out (the OCR text sidecar)

  bool operator==(const PlannedOutput&) const = default;
};

struct OutputPlan {
  std::vector<PlannedOutput> entries;  // the main output first
  // What the job reports as its output: a single-output job's final path; a split job's
  // destination folder while the worker runs, then its per-file folder or first part.
  std::filesystem::path output;
  // A folder the worker writes into (split jobs only); removed with its contents after success.
  std::optional<std::filesystem::path> partial_folder;
  // An output folder the commit creates first and removes again, if empty, when it fails.
  std::optional<std::filesystem::path> create_folder;
  // The worker's scratch folder (OCR jobs); removed first by the commit and by the cleanup.
  std::optional<std::filesystem::path> scratch;
  // The main output takes the place of the job's input.
  bool replace = false;

  bool operator==(const OutputPlan&) const = default;
};

}  // namespace qlx
