#include "output/commit.h"

#include <vector>

#include "base/unicode.h"
#include "output/partial_paths.h"
#include "output/paths.h"
#include "platform/system.h"

namespace qlx {
namespace {

using platform::FileSystem;
using platform::FileType;

struct SetAside {
  PlannedOutput entry;
  std::optional<std::string> copy;  // where an existing file at the final path was moved first
};

// One commit, step by step. Every step that fails leaves the disk as the steps before it left it,
// so that `roll_back` can undo them in reverse.
class Commit {
 public:
  Commit(const OutputPlan& plan, const std::string& input, platform::Trash& trash, FileSystem& fs)
      : plan_(plan), input_(input), trash_(trash), fs_(fs) {}

  Result<CommitWarning> run() {
    if (plan_.scratch) remove_path(fs_, plan_.scratch->string());
    if (auto checked = check_partials(); !checked) return checked.take_error();
    // Looked at once: an optional output is either moved with whatever it replaces put away
    // first, or left out with nothing it would replace touched.
    for (const auto& entry : plan_.entries) {
      present_.push_back(!entry.optional || path_exists(fs_, entry.partial_path.string()));
    }
    if (plan_.replace) {
      if (auto aside = set_originals_aside(); !aside) return aside.take_error();
    }
    if (auto moved = move_outputs(); !moved) {
      roll_back();
      return moved.take_error();
    }
    clean_up();
    return warning_;
  }

 private:
  // Nothing has been touched yet, so a missing or empty output leaves the input alone.
  Status check_partials() {
    for (const auto& entry : plan_.entries) {
      if (entry.optional) continue;
      auto info = fs_.stat(entry.partial_path);
      if (info && info->type == FileType::none) {
        info = fail(platform::system_error_text(info->error_number));
      }
      if (!info) {
        return fail("the worker reported success but its output is missing: " + info.error());
      }
      if (info->size == 0) return fail("the worker produced an empty file");
    }
    return {};
  }

  // What the outputs of a replacing plan take the place of: the input, and a file already at
  // another output's final path (the text beside a PDF), which is kept the same way.
  struct Replaced {
    std::string path;
    std::string backup_extension;
  };
  std::vector<Replaced> replaced_files() const {
    std::vector<Replaced> files{{input_, "pdf"}};
    for (std::size_t i = 1; i < plan_.entries.size(); ++i) {
      if (!present_[i]) continue;
      const PlannedOutput& entry = plan_.entries[i];
      std::string extension = entry.final_path.extension().string();
      if (!extension.empty()) extension.erase(0, 1);
      files.push_back({entry.final_path.string(), extension.empty() ? "pdf" : extension});
    }
    return files;
  }

  // First a hidden second name for each replaced file (a hard link, else a copy), so that none is
  // ever gone from its own path while the commit can still fail; then the file itself goes to the
  // Trash or a backup.
  Status set_originals_aside() {
    for (const Replaced& file : replaced_files()) {
      if (auto aside = set_aside(file); !aside) {
        restore_originals();
        return aside;
      }
    }
    return {};
  }

  Status set_aside(const Replaced& file) {
    auto there = fs_.lstat(file.path);
    // A file that cannot be looked at is not known to be absent: the replacement must not take
    // its place unseen.
    if (!there) return fail("Could not keep a copy of the original: " + there.error());
    if (there->type == FileType::none) return {};
    const std::string hidden = hidden_original_path(file.path);
    (void)fs_.remove_file(hidden);
    if (!fs_.hard_link(file.path, hidden)) {
      if (auto copied = fs_.copy_file(file.path, hidden); !copied) {
        (void)fs_.remove_file(hidden);
        return fail("Could not keep a copy of the original: " + copied.error());
      }
    }
    auto away = put_away(file);
    if (!away) {
      // The file is still at its own path: the hidden name is just a second one.
      (void)fs_.remove_file(hidden);
      return away.take_error();
    }
    hidden_.push_back({file.path, hidden});
    if (*away) warning_ = warning_ ? *warning_ + " · " + **away : *away;
    return {};
  }

  // The Trash, else a backup beside the file. Gives the warning with a backup.
  Result<CommitWarning> put_away(const Replaced& file) {
    auto trashed = trash_.move_to_trash(file.path);
    if (trashed) return CommitWarning{};
    const std::string& trash_failure = trashed.error();
    const std::string folder = parent_of(file.path);
    const std::string extension = "." + file.backup_extension;
    // Only the stem gives way, and only when the longest backup name would not fit.
    const std::size_t longest_affix = std::string_view(".original (999)").size() + extension.size();
    const std::string stem(
        truncate_utf8_bytes(file_stem_string(file.path), kMaxFileNameBytes - longest_affix));
    for (int n = 0; n <= 999; ++n) {
      const std::string name = stem + ".original" +
                               (n == 0 ? std::string() : " (" + std::to_string(n) + ")") +
                               extension;
      const std::string backup = join_path(folder, name);
      if (path_exists(fs_, backup)) continue;
      if (auto moved = fs_.rename(file.path, backup); !moved) {
        return fail("Could not move original to Trash (" + trash_failure + ") or back it up (" +
                    moved.error() + ")");
      }
      return CommitWarning{"Trash unavailable (" + trash_failure + "); original kept as " + name};
    }
    return fail("Could not back up original");
  }

  // An output left out after all leaves the file it would have replaced where it was.
  void restore_original(const std::string& path) {
    for (auto it = hidden_.begin(); it != hidden_.end(); ++it) {
      if (it->first != path) continue;
      if (fs_.rename(it->second, it->first)) hidden_.erase(it);
      return;
    }
  }

  // Each replaced file comes back to its own path from its hidden name. When that fails the
  // hidden name stays: it is one of the job's partials, and deleting those puts it back.
  void restore_originals() {
    for (auto it = hidden_.rbegin(); it != hidden_.rend(); ++it) {
      (void)fs_.rename(it->second, it->first);
    }
    hidden_.clear();
  }

  Status move_outputs() {
    if (plan_.create_folder) {
      if (auto made = fs_.create_folders(*plan_.create_folder); !made) {
        return fail("Could not create output folder: " + made.error());
      }
    }
    for (std::size_t i = 0; i < plan_.entries.size(); ++i) {
      if (auto moved = move_output(i); !moved) return moved;
    }
    return {};
  }

  // With several outputs, an existing final file is moved aside first, so that a later failure
  // can bring it back; a single output's rename replaces it directly.
  Status move_output(std::size_t i) {
    const PlannedOutput& entry = plan_.entries[i];
    if (!present_[i]) return {};
    std::optional<std::string> copy;
    if (plan_.entries.size() > 1) {
      auto existing = fs_.lstat(entry.final_path);
      // Unseen, an old final could not be brought back by the undo.
      if (!existing) {
        return fail("Could not replace " + entry.final_path.string() + ": " + existing.error());
      }
      if (existing->type != FileType::none) {
        const std::string aside = join_path(parent_of(entry.partial_path),
                                            ".replaced." + std::to_string(i) + ".qlx-partial");
        if (auto moved = fs_.rename(entry.final_path, aside); !moved) {
          return fail("Could not replace " + entry.final_path.string() + ": " + moved.error());
        }
        copy = aside;
      }
    }
    (void)fs_.create_folders(parent_of(entry.final_path));
    if (auto moved = fs_.rename(entry.partial_path, entry.final_path); !moved) {
      if (copy) (void)fs_.rename(*copy, entry.final_path);
      if (entry.optional) {
        restore_original(entry.final_path.string());
        return {};
      }
      return fail("Could not move output into place: " + moved.error());
    }
    done_.push_back(SetAside{entry, copy});
    return {};
  }

  void roll_back() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      (void)fs_.rename(it->entry.final_path, it->entry.partial_path);
      if (it->copy) (void)fs_.rename(*it->copy, it->entry.final_path);
    }
    if (plan_.create_folder) (void)fs_.remove_empty_folder(*plan_.create_folder);
    restore_originals();
  }

  void clean_up() {
    for (const auto& [path, hidden] : hidden_) (void)fs_.remove_file(hidden);
    for (const auto& item : done_) {
      if (item.copy) (void)fs_.remove_file(*item.copy);
    }
    if (plan_.partial_folder) remove_path(fs_, plan_.partial_folder->string());
  }

  const OutputPlan& plan_;
  const std::string& input_;
  platform::Trash& trash_;
  FileSystem& fs_;
  // Each replaced file that is out of its place, with its hidden second name.
  std::vector<std::pair<std::string, std::string>> hidden_;
  std::vector<bool> present_;  // per entry: its partial is there to be moved
  std::vector<SetAside> done_;
  CommitWarning warning_;
};

}  // namespace

Result<CommitWarning> commit_outputs(const OutputPlan& plan, const std::string& input,
                                     platform::Trash& trash, platform::FileSystem& fs) {
  return Commit(plan, input, trash, fs).run();
}

void delete_partials(const OutputPlan& plan, platform::FileSystem& fs) {
  for (const auto& path : partial_paths(plan)) {
    if (auto original = replaced_by_hidden(plan, path.string())) {
      settle_hidden_original(fs, path.string(), *original);
    } else {
      remove_path(fs, path.string());
    }
  }
}

}  // namespace qlx
