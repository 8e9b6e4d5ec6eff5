#include "output/planning.h"

#include <vector>

#include "base/unicode.h"

namespace qlx {
namespace {

// The input's path below `base`, component by component, or nothing when it is not below it.
// The part below keeps the path's own spelling: a name holding a backslash stays one name.
std::optional<std::string> relative_below(const std::string& path, const std::string& base) {
  const std::string p = path_key(path);
  const std::string b = path_key(base);
  // Keys are compared, so "/a//b/" is a base of "/a/b/c". A path equal to the base does not count
  // as below it.
  if (b.empty() || p.size() <= b.size() || p.compare(0, b.size(), b) != 0) return std::nullopt;
  // The prefix must end where a component ends: "/a/bc" is not below "/a/b".
  if (b.back() != '/' && p[b.size()] != '/') return std::nullopt;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  // Key and path can differ in length, so an offset in one does not fit the other. The base's
  // components are counted instead, and as many are dropped from the path as spelt: base "/a/b"
  // counts 2, which leaves "c/d.pdf" of "/a//b/c/d.pdf".
  std::size_t components = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '/' && (i == 0 || b[i - 1] == '/')) ++components;
  }
  std::size_t i = 0;
  while (i < path.size() && separator(path[i])) ++i;
  for (; components > 0; --components) {
    while (i < path.size() && !separator(path[i])) ++i;
    while (i < path.size() && separator(path[i])) ++i;
  }
  std::string below = path.substr(i);
  while (!below.empty() && below.back() == '/') below.pop_back();
  return below;
}

std::string suffixed_name(const std::string& stem, std::string_view suffix,
                          std::string_view extension) {
  return fit_stem(stem, extension, suffix) + "." + std::string(extension);
}

// A free path: not claimed, nothing there, and not the input itself.
bool is_free(const std::string& path, const std::string& input, const ClaimedPaths& claimed) {
  return !claimed.contains(path) && !path_exists(path) && !same_path(path, input);
}

}  // namespace

Status check_output_settings(const OutputSettings& settings, bool can_replace) {
  switch (settings.output_mode) {
    case OutputMode::suffix:
      return {};
    case OutputMode::folder:
      if (!settings.output_dir) return fail("Choose an output folder first.");
      if (!is_directory(*settings.output_dir)) {
        return fail("Output folder does not exist: " + settings.output_dir->string());
      }
      return {};
    case OutputMode::replace:
      if (can_replace) return {};
      return fail("This tool can't replace the original file.");
  }
  return {};
}

Result<std::string> destination_folder(const Job& job, const OutputSettings& settings) {
  if (settings.output_mode != OutputMode::folder) return parent_of(job.input);
  if (!settings.output_dir) return fail("No output folder selected");
  const std::string out = settings.output_dir->string();
  const std::string input_folder = parent_of(job.input);
  if (input_folder.empty()) return out;
  // Mirrors the input's folder below the base: with base "/in" and output folder "/out",
  // "/in/2024/a.pdf" goes to "/out/2024", while an input lying directly in "/in" goes to "/out"
  // itself.
  auto below = relative_below(input_folder, job.base_dir);
  if (!below) return out;
  return join_path(*settings.output_dir, *below);
}

AttemptChoice choose_attempt(ConflictPolicy policy, bool may_overwrite, bool may_skip,
                             const std::function<bool(unsigned attempt)>& attempt_is_free) {
  // The order matters: a free name wins under every policy, and a policy whose flag forbids it
  // falls through to numbering instead of failing.
  if (attempt_is_free(0)) return UseAttempt{0};
  if (policy == ConflictPolicy::overwrite && may_overwrite) return UseAttempt{0};
  if (policy == ConflictPolicy::skip && may_skip) return SkipWanted{};
  for (unsigned n = 1; n <= kMaxConflictNumber; ++n) {
    if (attempt_is_free(n)) return UseAttempt{n};
  }
  return NoFreeAttempt{};
}

ConflictResolution resolve_conflict(const std::string& input, const std::string& target,
                                    ConflictPolicy policy, std::string_view extension,
                                    const ClaimedPaths& claimed,
                                    std::span<const std::string_view> companions) {
  const std::string folder = parent_of(target);
  const std::string stem = fit_stem(file_stem_string(target), extension);
  const auto candidate = [&](unsigned n) {
    if (n == 0) return target;
    return join_path(folder, stem + " (" + std::to_string(n) + ")." + std::string(extension));
  };
  // The output's path first, then each companion's beside it.
  const auto names = [&](unsigned n) {
    std::vector<std::string> paths{candidate(n)};
    for (const auto companion : companions) paths.push_back(with_extension(paths[0], companion));
    return paths;
  };
  const std::vector<std::string> wanted = names(0);
  bool blocked = false;
  for (const auto& path : wanted) blocked = blocked || claimed.contains(path);
  bool is_input = false;
  for (const auto& path : wanted) is_input = is_input || same_path(path, input);
  const AttemptChoice choice =
      choose_attempt(policy, !blocked && !is_input, !blocked, [&](unsigned n) {
        for (const auto& path : n == 0 ? wanted : names(n)) {
          if (!is_free(path, input, claimed)) return false;
        }
        return true;
      });
  if (const auto* use = std::get_if<UseAttempt>(&choice)) return UsePath{candidate(use->number)};
  if (std::holds_alternative<SkipWanted>(choice)) {
    for (const auto& path : wanted) {
      if (path_exists(path)) return PlanSkip{path};
    }
    return PlanSkip{target};
  }
  return fail("Could not find a free output name");
}

std::string partial_file_path(const std::string& final_path, std::uint64_t job_id,
                              std::string_view extension) {
  // For job 7 and "pdf" the tail takes 18 bytes, which leaves 236 for the stem after the leading
  // dot. The job id keeps apart jobs whose stems are alike.
  const std::string tail = "." + std::to_string(job_id) + ".qlx-partial." + std::string(extension);
  // A final name as long as a name may be (an original replaced in place) still gets a partial
  // name that fits; the stem gives way, the affixes never.
  const std::size_t room =
      kMaxFileNameBytes > tail.size() + 1 ? kMaxFileNameBytes - tail.size() - 1 : 1;
  const std::string stem = file_stem_string(final_path);
  return join_path(parent_of(final_path),
                   "." + std::string(truncate_utf8_bytes(stem, room)) + tail);
}

std::string partial_folder_path(const Job& job, const std::string& folder) {
  return join_path(folder, "." + fit_stem(file_stem_string(job.input), "") + "." +
                               std::to_string(job.id) + ".qlx-partial");
}

PlanOutcome plan_single_output(const Job& job, const OutputSettings& settings,
                               const OutputSpec& spec, bool sidecar, const ClaimedPaths& claimed) {
  const std::string stem = file_stem_string(job.input);
  const std::string input_folder = parent_of(job.input);
  const std::string extension(spec.extension);
  std::string final_path;
  bool replace = false;

  switch (settings.output_mode) {
    case OutputMode::suffix:
    case OutputMode::folder: {
      std::string wanted;
      if (settings.output_mode == OutputMode::suffix) {
        wanted = join_path(input_folder, suffixed_name(stem, settings.suffix, extension));
      } else {
        if (!settings.output_dir) return fail("No output folder selected");
        auto below = relative_below(job.input, job.base_dir);
        const std::string relative = below ? *below : file_name_of(job.input);
        const std::string relative_folder = parent_of(relative);
        wanted = join_path(join_path(*settings.output_dir, relative_folder),
                           suffixed_name(file_stem_string(relative), "", extension));
        if (same_path(wanted, job.input)) {
          std::string_view suffix = !settings.suffix.empty()       ? settings.suffix
                                    : !spec.default_suffix.empty() ? spec.default_suffix
                                                                   : "_out";
          wanted = join_path(input_folder, suffixed_name(stem, suffix, extension));
        }
      }
      // The text file takes the PDF's stem, so the two are numbered, skipped or overwritten
      // together.
      static constexpr std::string_view kSidecar[] = {"txt"};
      auto resolved =
          resolve_conflict(job.input, wanted, settings.conflict, extension, claimed,
                           sidecar ? std::span(kSidecar) : std::span<const std::string_view>());
      if (auto* skip = std::get_if<PlanSkip>(&resolved)) return *skip;
      if (auto* error = std::get_if<Error>(&resolved)) return *error;
      final_path = std::get<UsePath>(resolved).path;
      break;
    }
    case OutputMode::replace:
      final_path = job.input;
      replace = true;
      break;
  }

  OutputPlan plan;
  plan.entries.push_back(
      PlannedOutput{final_path, partial_file_path(final_path, job.id, extension), false});
  plan.output = final_path;
  plan.replace = replace;
  if (sidecar) {
    plan.entries.push_back(PlannedOutput{with_extension(final_path, "txt"),
                                         partial_file_path(final_path, job.id, "txt"), true});
  }
  return plan;
}

}  // namespace qlx
