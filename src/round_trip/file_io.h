// Whole-file reading and writing with the system's own error texts, which the matter messages
// carry ("Cannot save the codes: {}").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qlx {

// The whole content of a file. `error_number` receives errno on a failure when given.
Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_number = nullptr);

enum class Flush { no, to_disk };

// Creates or truncates the file (new files get `mode` less the umask) and writes every byte,
// repeating interrupted writes; with `Flush::to_disk` the bytes are on the disk before it answers.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes, int mode,
                        Flush flush);

std::string system_error_text(int error_number);

}  // namespace qlx
