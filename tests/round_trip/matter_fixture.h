// A key folder in a fresh temporary folder and an in-memory keychain, with an empty key cache, as a
// process sees them at start-up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keychain.h"
#include "round_trip/matter.h"
#include "round_trip/matter_key.h"
#include "support/temp_dir.h"

namespace qlx::testing {

inline constexpr std::string_view kTestService = "com.Tallowmere.pdftools";

class MatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    keys_ = root_ / "data" / "keys";
    keychain_ = std::make_shared<platform::FakeKeychain>();
    set_matter_keychain(keychain_, std::string(kTestService));
    clear_matter_key_cache_for_testing();
    set_key_dir_for_testing(keys_);
    platform::set_unix_time_ms_for_testing(1'800'000'000'000);
  }

  void TearDown() override {
    platform::set_unix_time_ms_for_testing(std::nullopt);
    set_key_dir_for_testing(std::nullopt);
    clear_matter_key_cache_for_testing();
    set_matter_keychain(nullptr, "");
  }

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

  // A new process: the key must come from the keychain again.
  void restart() { clear_matter_key_cache_for_testing(); }

  TempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path keys_;
  std::shared_ptr<platform::FakeKeychain> keychain_;
};

}  // namespace qlx::testing
