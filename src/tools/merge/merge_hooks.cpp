/*
 * Connects merge groups to the engine: it plans one output per group, lists the members in order
 * for the worker and words the result. Planning checks the members, settles the destination from
 * the user's choice or from the group's name and folder, refuses one that is itself a member, and
 * lets the conflict setting pick the final path. The request depends on that plan for the partial
 * path and, if wanted, the title. Group edits pass straight on to the merge group functions.
 */
#include "tools/merge/merge_hooks.h"

#include <sys/stat.h>

#include "output/paths.h"
#include "output/planning.h"
#include "tools/merge/merge_groups.h"

namespace qlx {
namespace {

using std::filesystem::path;

// A member the worker can still read: there, not a folder and not a link.
bool member_present(const path& member) {
  // `lstat` describes a link itself where `stat` would follow it, so a link to a readable PDF
  // still counts as missing.
  struct stat st {};
  if (::lstat(member.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Compared where the files really are, links resolved: an output that is a link to a member, or
// that reaches one through a linked folder, would overwrite it.
bool is_one_of(const path& output, const std::vector<path>& members) {
  std::error_code ec;
  // Resolves as much of the path as exists, so an output that isn't there yet can be compared too.
  // If /out links to /in, then /out/a.pdf matches the member /in/a.pdf.
  const path real = std::filesystem::weakly_canonical(output, ec);
  for (const path& member : members) {
    // The plain paths are compared first, so an obvious match is found even when resolving fails.
    if (same_path(output.string(), member.string())) return true;
    std::error_code member_ec;
    const path real_member = std::filesystem::weakly_canonical(member, member_ec);
    if (!ec && !member_ec && same_path(real.string(), real_member.string())) return true;
  }
  return false;
}

// The text after the last "." of the file name, unless that dot starts the name.
std::string extension_of(const path& file) {
  const std::string name = file_name_of(file.string());
  const auto dot = name.rfind('.');
  // "a.v2.PDF" gives "PDF", while "merged" and ".merged" both fall back to "pdf".
  if (dot == std::string::npos || dot == 0) return "pdf";
  return name.substr(dot + 1);
}

class MergeHooks final : public ToolHooks {
 public:
  ToolKey tool_key() const override { return ToolKey::merge; }
  std::string_view worker_noun() const override { return "merging"; }

  PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                       const ClaimedPaths& reserved) const override {
    if (job.inputs.empty()) return fail("No files in this group");
    // One missing member fails the whole group, rather than giving a merge that silently lacks it.
    for (const path& member : job.inputs) {
      if (!member_present(member)) return fail("Missing source: " + file_name_of(member.string()));
    }
    std::string destination;
    if (job.target) {
      destination = job.target->string();
    } else {
      const std::string file =
          fit_stem(sanitize_file_name(job.name ? *job.name : std::string("Merged")), "pdf") +
          ".pdf";
      // Beside the group's folder, or beside its first file.
      const path home = job.group_dir && job.group_dir->has_parent_path()
                            ? job.group_dir->parent_path()
                            : job.input.parent_path();
      // The home folder keeps its place below `baseDir` inside an output folder.
      Job placed;
      placed.input = home / file;
      placed.base_dir = job.base_dir;
      auto folder = destination_folder(placed, settings.output);
      if (!folder) return folder.take_error();
      destination = join_path(*folder, file);
    }
    // Comes before the conflict setting is consulted, so no choice there can allow it.
    if (is_one_of(destination, job.inputs)) {
      return fail("The output would overwrite one of its sources");
    }
    const std::string extension = extension_of(destination);
    // The result holds a skip, an error or a path. The first two end the plan, which leaves
    // `std::get` below with a path.
    auto resolved = resolve_conflict(job.input.string(), destination, settings.output.conflict,
                                     extension, reserved);
    if (auto* skip = std::get_if<PlanSkip>(&resolved)) return *skip;
    if (auto* error = std::get_if<Error>(&resolved)) return *error;
    const std::string final_path = std::get<UsePath>(resolved).path;
    OutputPlan plan;
    // The partial path is derived from the final one only after conflicts are settled, and the job
    // id goes into it.
    plan.entries.push_back(
        PlannedOutput{final_path, partial_file_path(final_path, job.id, extension), false});
    plan.output = final_path;
    return plan;
  }

  Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                      const ToolSettings& settings) const override {
    const MergeSettings& merge = settings.merge();
    Json inputs = Json::array();
    for (const path& member : job.inputs) inputs.push_back(member.string());
    Json options = Json::object();
    options["blankAfterOdd"] = merge.blank_after_odd;
    options["bookmarks"] = merge.bookmarks;
    options["keepOutlines"] = merge.keep_outlines;
    // Taken from the final path, not the partial one the worker writes: /out/Report.pdf gives
    // "Report". With another title source the worker gets null.
    options["title"] = merge.title == TitleSource::output_name
                           ? Json(file_stem_string(plan.output.string()))
                           : Json(nullptr);
    Json request = Json::object();
    request["inputs"] = std::move(inputs);
    request["options"] = std::move(options);
    request["output"] = plan.entries.front().partial_path.string();
    return WorkerRequest{std::move(request), std::nullopt};
  }

  std::pair<double, double> stage_band(std::string_view stage) const override {
    // No stage reaches 1: even the last band stops at 0.99.
    return stage == "Merging" ? std::pair{0.0, 0.85} : std::pair{0.85, 0.99};
  }

  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan&) const override {
    return tool_outcome_from_exit(end, kMergeExitCodes, kSignedText);
  }

  std::optional<std::string> summary(const outcome::Success& success) const override {
    return merge_result_summary(success.extra);
  }

  void append_candidates(EngineState& state, std::vector<PathCandidate> candidates,
                         AddPathsResult& result) const override {
    append_merge_candidates(state, std::move(candidates), result);
  }
  Status merge_reorder(EngineState& state, std::uint64_t group,
                       std::span<const path> inputs) const override {
    // The qualifier is needed: inside the class the bare name means this member, which hides the
    // namespace's function. The two below do the same.
    return qlx::merge_reorder(state, group, inputs);
  }
  Status merge_move(EngineState& state, std::uint64_t from, std::optional<std::uint64_t> to,
                    std::span<const path> paths) const override {
    return qlx::merge_move(state, from, to, paths);
  }
  Status merge_set_output(EngineState& state, std::uint64_t group,
                          const std::optional<path>& output) const override {
    return qlx::merge_set_output(state, group, output);
  }
};

}  // namespace

std::unique_ptr<const ToolHooks> merge_hooks() {
  return std::make_unique<MergeHooks>();
}

std::string merge_result_summary(const std::optional<Json>& extra) {
  const Json none;
  const Json& value = extra ? *extra : none;
  std::string text = std::to_string(unsigned_member(value, "fileCount").value_or(0)) + " files, " +
                     std::to_string(unsigned_member(value, "pageCount").value_or(0)) + " pages";
  // Missing file and page counts show as 0, but this part is left out when missing or 0. Counts of
  // 3, 42 and 2 give "3 files, 42 pages · 2 form fields renamed".
  if (const auto renamed = unsigned_member(value, "fieldsRenamed"); renamed && *renamed > 0) {
    text += " · " + std::to_string(*renamed) + " form fields renamed";
  }
  return text;
}

}  // namespace qlx
