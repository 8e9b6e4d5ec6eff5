#include "output/partial_paths.h"

namespace qlx {

std::vector<std::filesystem::path> partial_paths(const OutputPlan& plan) {
  std::vector<std::filesystem::path> paths;
  if (plan.partial_folder) {
    paths.push_back(*plan.partial_folder);
  } else {
    for (const auto& entry : plan.entries) paths.push_back(entry.partial_path);
  }
  if (plan.scratch) paths.push_back(*plan.scratch);
  return paths;
}

}  // namespace qlx
