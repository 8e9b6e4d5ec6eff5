// A key folder in a fresh temporary folder and an in-memory keychain, with an empty key cache, as a
// process sees them at start-up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "round_trip/matter.h"
#include "support/fake_clock.h"
#include "support/fake_keychain.h"
#include "support/temp_dir.h"

namespace qlx::testing {

inline constexpr std::string_view kTestService = "com.Tallowmere.pdftools";

class MatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    keys_ = root_ / "data" / "keys";
    keychain_ = std::make_shared<FakeKeychain>();
    restart();
  }

  // The store the matter operations are given, as the application shell would make it.
  MatterStore& store() { return *store_; }

  // A new process: the key must come from the keychain again. `key_dir` replaces the key folder.
  void restart(std::optional<std::filesystem::path> key_dir,
               std::shared_ptr<platform::Keychain> keychain) {
    store_ = std::make_unique<MatterStore>(std::move(key_dir), std::move(keychain),
                                           std::string(kTestService), clock_);
  }
  void restart() { restart(keys_, keychain_); }

  std::filesystem::path file_of(const std::string& id) const { return keys_ / (id + ".bin"); }

  std::string bytes_of(const std::string& id) const {
    auto bytes = platform::read_whole_file(file_of(id));
    EXPECT_TRUE(bytes.ok()) << id;
    return bytes.ok() ? *bytes : std::string();
  }

  void put_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(platform::write_whole_file(path, bytes).ok());
  }

  TempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path keys_;
  std::shared_ptr<FakeKeychain> keychain_;
  FakeClock clock_{1'800'000'000'000};
  std::unique_ptr<MatterStore> store_;
};

}  // namespace qlx::testing
