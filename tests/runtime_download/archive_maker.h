// Small zstd-compressed tar archives made in the test, with entries a real runtime archive never
// has (absolute names, "..", links out, devices) as well as ordinary ones.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qlx::testing {

struct ArchiveEntry {
  enum class Type { file, folder, symlink, hardlink, device, fifo } type = Type::file;
  std::string name;
  std::string content;  // a file's bytes, or the target of a link
};

inline ArchiveEntry file_entry(std::string name, std::string content = "data") {
  return {ArchiveEntry::Type::file, std::move(name), std::move(content)};
}

// Writes the entries, in order, as a zstd-compressed tar archive; false when libarchive fails.
inline bool make_tar_zst(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries,
                         bool compressed = true) {
  archive* a = archive_write_new();
  bool ok = (!compressed || archive_write_add_filter_zstd(a) == ARCHIVE_OK) &&
            archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
            archive_write_open_filename(a, out.c_str()) == ARCHIVE_OK;
  for (const auto& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0755);
    switch (e.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Type::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Type::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Type::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case ArchiveEntry::Type::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ok = archive_write_header(a, entry) == ARCHIVE_OK;
    if (ok && e.type == ArchiveEntry::Type::file && !e.content.empty()) {
      ok = archive_write_data(a, e.content.data(), e.content.size()) ==
           static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace qlx::testing
