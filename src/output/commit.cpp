#include "output/commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/unicode.h"
#include "output/partial_paths.h"
#include "output/paths.h"
#include "output/planning.h"
#include "platform/system.h"

namespace qlx {
namespace {

using platform::system_error_text;

// A rename that replaces an existing destination; the system's error text on failure.
std::optional<std::string> move_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return system_error_text(errno);
}

std::optional<std::string> create_folders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec && !is_directory(folder)) return ec.message();
  return std::nullopt;
}

std::string trash_name(const std::string& input) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return std::to_string(ns > 0 ? ns : 0) + "-" + file_name_of(input);
}

// A hidden second name for the original, kept until its replacement is in place, so that the
// original is never gone from its own path while the commit can still fail. A hard link where the
// file system has them, else a copy. The name is shortened so that it fits beside an original
// whose own name is as long as a name may be.
Result<std::string> keep_original(const std::string& input) {
  static constexpr std::string_view kAffix = ".qlx-partial.original";
  const std::string name(
      truncate_utf8_bytes(file_name_of(input), kMaxFileNameBytes - 1 - kAffix.size()));
  const std::string keep = join_path(parent_of(input), "." + name + std::string(kAffix));
  ::unlink(keep.c_str());
  if (::link(input.c_str(), keep.c_str()) == 0) return keep;
  std::error_code ec;
  if (std::filesystem::copy_file(input, keep, ec)) return keep;
  ::unlink(keep.c_str());
  return fail(ec.message());
}

struct SetAside {
  PlannedOutput entry;
  std::optional<std::string> copy;
};

// Puts the original out of the way: the trash folder, the Trash, else a backup beside it.
// Gives the warning on success with a backup, or the failure.
Result<std::optional<std::string>> put_original_away(const std::string& input,
                                                     platform::Trash& trash) {
  std::optional<std::string> trash_failure;
  const char* trash_dir = std::getenv("QLX_TRASH_DIR");
  if (trash_dir != nullptr) {
    const std::string dir(trash_dir);
    if (auto err = create_folders(dir)) {
      trash_failure = *err;
    } else if (auto moved = move_path(input, join_path(dir, trash_name(input)))) {
      trash_failure = *moved;
    }
  } else if (auto trashed = trash.move_to_trash(input); !trashed) {
    trash_failure = trashed.error();
  }
  if (!trash_failure) return std::optional<std::string>{};

  const std::string folder = parent_of(input);
  // Only the stem gives way, and only when the longest backup name would not fit.
  static constexpr std::size_t kLongestAffix = std::string_view(".original (999).pdf").size();
  const std::string stem(
      truncate_utf8_bytes(file_stem_string(input), kMaxFileNameBytes - kLongestAffix));
  for (int n = 0; n <= 999; ++n) {
    const std::string name =
        stem + ".original" + (n == 0 ? std::string() : " (" + std::to_string(n) + ")") + ".pdf";
    const std::string backup = join_path(folder, name);
    if (path_exists(backup)) continue;
    if (auto err = move_path(input, backup)) {
      return fail("Could not move original to Trash (" + *trash_failure + ") or back it up (" +
                  *err + ")");
    }
    return std::optional<std::string>{"Trash unavailable (" + *trash_failure +
                                      "); original kept as " + name};
  }
  return fail("Could not back up original");
}

}  // namespace

Result<std::optional<std::string>> commit_outputs(const OutputPlan& plan, const std::string& input,
                                                  platform::Trash& trash) {
  if (plan.scratch) remove_path(*plan.scratch);

  for (const auto& entry : plan.entries) {
    if (entry.optional) continue;
    struct stat st;
    if (::stat(entry.partial_path.c_str(), &st) != 0) {
      return fail("the worker reported success but its output is missing: " +
                  system_error_text(errno));
    }
    if (st.st_size == 0) return fail("the worker produced an empty file");
  }

  std::optional<std::string> warning;
  std::optional<std::string> kept;  // the original's hidden second name
  auto restore_original = [&] {
    if (kept && ::rename(kept->c_str(), input.c_str()) != 0) ::unlink(kept->c_str());
    kept.reset();
  };
  if (plan.replace && path_exists(input)) {
    auto keep = keep_original(input);
    if (!keep) return fail("Could not keep a copy of the original: " + keep.error());
    kept = *keep;
    auto away = put_original_away(input, trash);
    if (!away) {
      ::unlink(kept->c_str());
      return away.take_error();
    }
    warning = *away;
  }

  if (plan.create_folder) {
    if (auto err = create_folders(*plan.create_folder)) {
      restore_original();
      return fail("Could not create output folder: " + *err);
    }
  }

  std::vector<SetAside> done;
  std::optional<std::string> failure;
  for (std::size_t i = 0; i < plan.entries.size() && !failure; ++i) {
    const PlannedOutput& entry = plan.entries[i];
    if (entry.optional && !path_exists(entry.partial_path)) continue;
    std::optional<std::string> copy;
    if (plan.entries.size() > 1 && path_exists(entry.final_path)) {
      const std::string aside = join_path(parent_of(entry.partial_path),
                                          ".replaced." + std::to_string(i) + ".qlx-partial");
      if (auto err = move_path(entry.final_path, aside)) {
        failure = "Could not replace " + entry.final_path.string() + ": " + *err;
        break;
      }
      copy = aside;
    }
    (void)create_folders(parent_of(entry.final_path));
    if (auto err = move_path(entry.partial_path, entry.final_path)) {
      if (copy) (void)move_path(*copy, entry.final_path);
      if (!entry.optional) failure = "Could not move output into place: " + *err;
      continue;
    }
    done.push_back(SetAside{entry, copy});
  }

  if (failure) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      (void)move_path(it->entry.final_path, it->entry.partial_path);
      if (it->copy) (void)move_path(*it->copy, it->entry.final_path);
    }
    if (plan.create_folder) ::rmdir(plan.create_folder->c_str());
    restore_original();
    return fail(*failure);
  }

  if (kept) ::unlink(kept->c_str());
  for (const auto& item : done) {
    if (item.copy) ::unlink(item.copy->c_str());
  }
  if (plan.partial_folder) remove_path(*plan.partial_folder);
  return warning;
}

void delete_partials(const OutputPlan& plan) {
  for (const auto& path : partial_paths(plan)) remove_path(path);
}

}  // namespace qlx
