/*
 * Sorts out PDF inputs with two independent tests, one on the path alone and one on the file's
 * leading bytes. The path test also covers the folders above the file.
 */
#include "engine/pdf_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/unique_fd.h"

namespace qlx {
namespace {

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool in_partial_folder(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part.native().find(".qlx-partial") != std::string::npos) return true;
  }
  return false;
}

bool is_pdf_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == ".." || name == "." || name.front() == '.') return false;
  const auto dot = name.rfind('.');
  // The last dot decides: "a.pdf.txt" gives "txt" and is refused, "report.PDF" passes.
  if (dot == std::string::npos || dot == 0) return false;
  if (!ascii_iequals(std::string_view(name).substr(dot + 1), "pdf")) return false;
  return !in_partial_folder(path);
}

bool looks_like_pdf(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO that slipped past the caller's file-type check must not hang the scan.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return false;
  std::array<char, 1024> buffer{};
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  // Five is the marker's length. This also catches -1 from a failed read and 0 from an empty file
  // before `n` is cast to an unsigned size.
  if (n < 5) return false;
  return std::string_view(buffer.data(), static_cast<std::size_t>(n)).find("%PDF-") !=
         std::string_view::npos;
}

}  // namespace qlx
