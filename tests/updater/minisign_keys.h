// Minisign keys and signatures made during a test with Debian's own minisign.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/quiet_process.h"

namespace qlx::testing {

struct MinisignKey {
  std::filesystem::path secret;
  std::string public_file;  // the whole .pub file
  std::string public_line;  // its base64 key line
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A key pair without a password, in `dir` under `name`.
inline std::optional<MinisignKey> make_minisign_key(const std::filesystem::path& dir,
                                                    const std::string& name) {
  MinisignKey key;
  key.secret = dir / (name + ".key");
  const auto pub = dir / (name + ".pub");
  auto made = platform::run_quietly(
      {"/usr/bin/minisign", {"-G", "-W", "-f", "-p", pub.string(), "-s", key.secret.string()}, {}});
  if (!made || *made != 0) return std::nullopt;
  key.public_file = slurp(pub);
  const auto start = key.public_file.find('\n') + 1;
  key.public_line = key.public_file.substr(start, key.public_file.find('\n', start) - start);
  return key;
}

// The .minisig text for `data`, prehashed unless `legacy`.
inline std::optional<std::string> minisign_sign(const std::filesystem::path& dir,
                                                const MinisignKey& key, const std::string& data,
                                                bool legacy) {
  const auto file = dir / "to-sign";
  std::ofstream(file, std::ios::binary) << data;
  std::vector<std::string> args = {"-S", "-s", key.secret.string(), "-m", file.string()};
  if (legacy) args.push_back("-l");
  auto signed_ok = platform::run_quietly({"/usr/bin/minisign", args, {}});
  if (!signed_ok || *signed_ok != 0) return std::nullopt;
  return slurp(file.string() + ".minisig");
}

}  // namespace qlx::testing
