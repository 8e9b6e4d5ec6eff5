// Opening a file or folder with the desktop's default program, and showing an item in the file
// manager. Paths become file:// addresses handed to GIO and D-Bus: no shell ever reads them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace qlx::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows the item selected in the file manager, or opens its folder when no file manager
  // answers. A path that does not exist is refused.
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
};

Opener& system_opener();

class FakeOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override {
    opened.push_back(path);
    return answer;
  }
  Status reveal_path(const std::filesystem::path& path) override {
    revealed.push_back(path);
    return answer;
  }
  Status answer;
  std::vector<std::filesystem::path> opened, revealed;
};

}  // namespace qlx::platform
