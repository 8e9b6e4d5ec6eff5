#include "runtime_download/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/system.h"
#include "platform/unique_fd.h"

namespace qlx::runtime_download {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDamaged = "The download is damaged. Try again.";

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

Error unpack_error(const std::string& why) {
  return fail("Can't unpack the OCR engine: " + why);
}

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "the archive could not be read";
}

// The refusal for an entry that must not be written, or none.
std::optional<std::string> refusal(archive_entry* entry, const std::string& name) {
  // A hard link names another entry of the archive, which the same rules keep inside.
  if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
    if (!contained_entry_path(hardlink)) {
      return "the link “" + name + "” points outside the OCR engine's folder";
    }
    return std::nullopt;
  }
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    const auto path = contained_entry_path(name);
    if (target == nullptr || !path || !link_target_stays_inside(*path, target)) {
      return "the link “" + name + "” points outside the OCR engine's folder";
    }
    return std::nullopt;
  }
  if (type != AE_IFREG && type != AE_IFDIR) {
    return "“" + name + "” is a device, pipe or socket, which an OCR engine never holds";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> contained_entry_path(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::string out;
  for (std::string_view part : components(name)) {
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool link_target_stays_inside(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // The link's folder, counted in real folders below the unpack folder: entries are never
  // written through a link, so these are directories and ".." from there is plain.
  std::size_t depth = components(entry_path).size();
  if (depth == 0) return false;  // the unpack folder itself is no link
  --depth;
  bool climbing = true;
  for (std::string_view part : components(target)) {
    if (part == "..") {
      // After a name that may itself be a link, ".." could lead anywhere.
      if (!climbing || depth == 0) return false;
      --depth;
    } else {
      climbing = false;
    }
  }
  return true;
}

Status unpack_runtime_archive(const fs::path& archive_path, const fs::path& folder) {
  // The secure-links check below also inspects the folder's own path: it must hold no link.
  std::error_code ec;
  const fs::path into = fs::canonical(folder, ec);
  if (ec) return unpack_error(ec.message());
  platform::UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(platform::system_error_text(errno));

  std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
  std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
  if (!reader || !writer) return unpack_error("the archive reader could not be started");
  // zstd is required, not guessed: data of any other form is not the archive that was pinned.
  if (archive_read_append_filter(reader.get(), ARCHIVE_FILTER_ZSTD) != ARCHIVE_OK ||
      archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_open_fd(reader.get(), fd.get(), 1 << 20) != ARCHIVE_OK) {
    return fail(std::string(kDamaged));
  }
  // Behind the checks below: no writing through a link, no "..". (Absolute names are refused
  // by those checks; the names handed to the writer are absolute, below the unpack folder.)
  // Permissions are the archive's less the umask and without set-id bits; owners are not set.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  for (;;) {
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(reader.get(), &entry);
    if (got == ARCHIVE_EOF) break;
    if (got != ARCHIVE_OK && got != ARCHIVE_WARN) return unpack_error(archive_text(reader.get()));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto path = contained_entry_path(name);
    if (!path)
      return unpack_error("“" + name + "” would be written outside the OCR engine's folder");
    if (auto refused = refusal(entry, name)) return unpack_error(*refused);
    if (path->empty()) continue;  // "./": the unpack folder itself, which exists

    archive_entry_set_pathname(entry, (into / *path).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      archive_entry_set_hardlink(entry, (into / *contained_entry_path(hardlink)).c_str());
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return unpack_error(archive_text(writer.get()));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return unpack_error(archive_text(reader.get()));
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return unpack_error(archive_text(writer.get()));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return unpack_error(archive_text(writer.get()));
    }
  }
  // Folder times and modes are set here, after everything inside them was written.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return unpack_error(archive_text(writer.get()));
  }
  return {};
}

}  // namespace qlx::runtime_download
