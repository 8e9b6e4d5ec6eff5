/*
 * Turns the worker's report on a split into final file names and moves its numbered files onto
 * them. split_start_plan comes first and fixes the destination and the partial folder;
 * finalize_split later reads the parts, fills the name template, picks one attempt number for the
 * whole set and renames inside the partial folder. Claimed paths, files on disk and the job's own
 * input decide whether a set is free. The plan is rewritten after the last rename has succeeded,
 * so a skip or a failure leaves it as it was.
 */
#include "tools/split/split_naming.h"

#include <cstdio>
#include <set>

#include "base/unicode.h"

namespace qlx {
namespace {

std::optional<std::uint32_t> read_bound(const Json& v) {
  auto n = read_u32(v, "bound");
  if (!n) return std::nullopt;
  return *n;
}

// A part is an object, or an array in the order start, end, title. Absent values keep their
// defaults, but a present one of the wrong type rejects the part: [3, 5] reads as pages 3 to 5
// without a title, [3, 5, 7] fails on the title.
std::optional<SplitPart> read_part(const Json& v) {
  SplitPart part;
  if (v.is_object()) {
    if (const Json* s = find_member(v, "start")) {
      auto n = read_bound(*s);
      if (!n) return std::nullopt;
      part.start = *n;
    }
    if (const Json* e = find_member(v, "end")) {
      auto n = read_bound(*e);
      if (!n) return std::nullopt;
      part.end = *n;
    }
    if (const Json* t = find_member(v, "title")) {
      if (!t->is_string()) return std::nullopt;
      part.title = t->get<std::string>();
    }
    return part;
  }
  if (v.is_array()) {
    if (v.size() > 3) return std::nullopt;
    if (v.size() > 0) {
      auto n = read_bound(v[0]);
      if (!n) return std::nullopt;
      part.start = *n;
    }
    if (v.size() > 1) {
      auto n = read_bound(v[1]);
      if (!n) return std::nullopt;
      part.end = *n;
    }
    if (v.size() > 2) {
      if (!v[2].is_string()) return std::nullopt;
      part.title = v[2].get<std::string>();
    }
    return part;
  }
  return std::nullopt;
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty, since an empty text is found at every position; the
// callers here pass fixed placeholders.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Pads but doesn't cut: 7 at width 2 gives "07", 123 at width 2 stays "123".
std::string zero_padded(std::size_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// `k` counts from 1, so the first file is "0001.part"; from 10000 on the name just gets longer.
std::string worker_file_name(std::size_t k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04zu.part", k);
  return buf;
}

}  // namespace

// One bad item discards the whole list: an item's position decides its number and its worker file,
// so leaving one out would shift the names of those behind it.
std::vector<SplitPart> read_split_parts(const Json& extra) {
  const Json* parts = find_member(extra, "parts");
  if (parts == nullptr || !parts->is_array()) return {};
  std::vector<SplitPart> out;
  for (const auto& item : *parts) {
    auto part = read_part(item);
    if (!part) return {};
    out.push_back(std::move(*part));
  }
  return out;
}

std::string numbered_path(const std::string& path, unsigned n) {
  const std::string name = file_name_of(path);
  const std::size_t dot = name.rfind('.');
  // A dot at the very start belongs to the name: ".hidden" with 2 gives ".hidden (2)", while
  // "a.b.pdf" gives "a.b (2).pdf".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  return join_path(parent_of(path), stem + " (" + std::to_string(n) + ")" + extension);
}

// With a folder the number goes on the folder and the part names stay plain; without one it goes
// on the files. Attempt 2 gives "Report (2)/Report_01.pdf" or "Report_01 (2).pdf".
SplitCandidates split_part_candidates(const SplitNaming& naming, unsigned attempt) {
  SplitCandidates out;
  if (naming.folder_name) {
    std::string folder = join_path(naming.dest, *naming.folder_name);
    if (attempt >= 1) folder = numbered_path(folder, attempt);
    for (const auto& name : naming.part_names) out.part_files.push_back(join_path(folder, name));
    out.folder = std::move(folder);
  } else {
    for (const auto& name : naming.part_names) {
      std::string file = join_path(naming.dest, name);
      out.part_files.push_back(attempt >= 1 ? numbered_path(file, attempt) : std::move(file));
    }
  }
  return out;
}

bool split_names_taken(const ClaimedPaths& claimed, const Job& job,
                       const SplitCandidates& candidates) {
  for (const auto& file : candidates.part_files) {
    if (claimed.contains(file) || path_exists(file) || same_path(file, job.input.string())) {
      return true;
    }
  }
  // A folder counts as taken when it is claimed, not because it exists: parts may join a folder on
  // disk as long as their own names are free there.
  return candidates.folder && claimed.contains(*candidates.folder);
}

Result<OutputPlan> split_start_plan(const Job& job, const OutputSettings& settings) {
  auto dest = destination_folder(job, settings);
  if (!dest) return dest.take_error();
  OutputPlan plan;
  // For now the output is the destination folder. finalize_split reads it back as such and then
  // puts the result's path in its place.
  plan.output = *dest;
  plan.partial_folder = partial_folder_path(job, *dest);
  return plan;
}

namespace {

// The part names of the job's set, from the template, in part order; equal names are told apart
// by " (2)", " (3)", ...
SplitNaming name_parts(const Job& job, const std::vector<SplitPart>& parts, std::string dest,
                       const SplitSettings& split) {
  SplitNaming naming;
  naming.stem = file_stem_string(job.input.string());
  naming.dest = std::move(dest);
  const std::string& stem = naming.stem;
  if (split.folder_per_file) naming.folder_name = fit_stem(sanitize_file_name(stem), "");

  // At least two digits, more when the count needs them: 5 parts give "01", 120 parts give "001".
  const std::size_t width = std::max<std::size_t>(2, std::to_string(parts.size()).size());
  std::set<std::string> given;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string title(trim_white_space(parts[i].title));
    if (title.empty()) title = stem;
    std::string name = split.name_template;
    replace_all(name, "{name}", stem);
    replace_all(name, "{n}", zero_padded(i + 1, width));
    replace_all(name, "{start}", std::to_string(parts[i].start));
    replace_all(name, "{end}", std::to_string(parts[i].end));
    // The title goes in last, so a placeholder spelled inside a title stays plain text.
    replace_all(name, "{title}", title);
    // Cleaned after the placeholders are filled, so that characters from a title or the stem are
    // covered too.
    const std::string base = fit_stem(sanitize_file_name(name), "pdf");
    std::string file = base + ".pdf";
    // Tested against the names given so far, numbered ones included: three parts that come to
    // "Report" become "Report.pdf", "Report (2).pdf" and "Report (3).pdf".
    for (unsigned n = 2; given.count(file) != 0; ++n) {
      file = base + " (" + std::to_string(n) + ").pdf";
    }
    given.insert(file);
    naming.part_names.push_back(std::move(file));
  }
  return naming;
}

// The whole set is numbered alike. Wanted names that another running job claims, or that are the
// input itself, are never overwritten nor skipped for.
std::variant<SplitCandidates, PlanSkip, Error> choose_names(const Job& job,
                                                            const SplitNaming& naming,
                                                            ConflictPolicy policy,
                                                            const ClaimedPaths& claimed) {
  const SplitCandidates wanted = split_part_candidates(naming, 0);
  // Files that merely exist on disk don't block here; how they are treated depends on the conflict
  // policy.
  bool blocked = wanted.folder && claimed.contains(*wanted.folder);
  for (const auto& file : wanted.part_files) {
    if (claimed.contains(file) || same_path(file, job.input.string())) blocked = true;
  }
  const AttemptChoice choice = choose_attempt(policy, !blocked, !blocked, [&](unsigned k) {
    return !split_names_taken(claimed, job, k == 0 ? wanted : split_part_candidates(naming, k));
  });
  if (const auto* use = std::get_if<UseAttempt>(&choice)) {
    return use->number == 0 ? wanted : split_part_candidates(naming, use->number);
  }
  if (std::holds_alternative<SkipWanted>(choice)) {
    // The skip names the first wanted file that exists, or else the first part. front() needs at
    // least one part, which finalize_split makes sure of before calling.
    for (const auto& file : wanted.part_files) {
      if (path_exists(file)) return PlanSkip{file};
    }
    return PlanSkip{wanted.part_files.front()};
  }
  return fail("Could not find free output names");
}

// The worker's numbered files take their part names inside the partial folder, in part order.
Status move_parts(platform::FileSystem& fs, const std::string& partial_folder,
                  const std::vector<PlannedOutput>& entries) {
  for (std::size_t k = 1; k <= entries.size(); ++k) {
    const std::string from = join_path(partial_folder, worker_file_name(k));
    if (auto moved = fs.rename(from, entries[k - 1].partial_path); !moved) {
      return fail("part " + std::to_string(k) + " is missing: " + moved.error());
    }
  }
  return {};
}

}  // namespace

SplitOutcome finalize_split(const Job& job, OutputPlan& plan, const Json& extra,
                            const ToolSettings& settings, const ClaimedPaths& claimed,
                            platform::FileSystem& fs) {
  const std::vector<SplitPart> parts = read_split_parts(extra);
  if (!plan.partial_folder) return fail("no partial folder");
  // The parts go where the job was planned to put them when it started, wherever the output
  // settings point now: the partial folder holding them was made there.
  const SplitNaming naming = name_parts(job, parts, plan.output.string(), settings.split());
  // An empty list means an empty or malformed report. Stopping here keeps the later front() calls
  // valid.
  if (parts.empty()) return fail("Nothing to write");

  auto chosen_or_not = choose_names(job, naming, settings.output.conflict, claimed);
  if (auto* skip = std::get_if<PlanSkip>(&chosen_or_not)) return *skip;
  if (auto* error = std::get_if<Error>(&chosen_or_not)) return *error;
  const SplitCandidates& chosen = std::get<SplitCandidates>(chosen_or_not);

  const std::string partial_folder = plan.partial_folder->string();
  std::vector<PlannedOutput> entries;
  for (const auto& file : chosen.part_files) {
    // The partial name is the last piece of the final path, so a number added to the file is
    // already in it.
    entries.push_back(PlannedOutput{file, join_path(partial_folder, file_name_of(file)), false});
  }
  if (auto moved = move_parts(fs, partial_folder, entries); !moved) return moved.take_error();

  plan.entries = std::move(entries);
  plan.output = chosen.folder ? *chosen.folder : chosen.part_files.front();
  plan.create_folder.reset();
  // Set when the folder isn't there yet; the reset before it drops a value from the earlier plan.
  if (chosen.folder && !path_exists(*chosen.folder)) plan.create_folder = *chosen.folder;
  plan.scratch.reset();
  plan.replace = false;
  return SplitReady{};
}

}  // namespace qlx
