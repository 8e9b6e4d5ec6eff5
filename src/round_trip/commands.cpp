/*
 * Turns the front end's matter and restore requests into calls on the matter store and the code
 * functions, and their answers into JSON. Errors are passed on unchanged, and a command with
 * nothing to report answers null.
 */
#include "round_trip/commands.h"

#include "round_trip/codes.h"
#include "round_trip/matters.h"

namespace qlx::commands {

Result<Json> matters_list(MatterStore& store) {
  auto listing = list_matters_for_display(store);
  if (!listing) return listing.take_error();
  Json rows = Json::array();
  for (const MatterSummary& matter : listing->matters) rows.push_back(matter_summary_json(matter));
  for (const std::string& id : listing->damaged_ids) {
    // Only the id is known of such a file, so the other fields are fillers. The flag is added on
    // these rows alone, so its absence marks a readable matter.
    Json row = matter_summary_json(MatterSummary{id, "Damaged matter", 0, 0, {}, 0});
    row["damaged"] = true;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<Json> matter_create(MatterStore& store, std::string_view name) {
  auto created = create_matter(store, name);
  if (!created) return created.take_error();
  return matter_summary_json(*created);
}

Result<Json> matter_forget(MatterStore& store, std::string_view id) {
  if (auto deleted = delete_matter(store, id); !deleted) return deleted.take_error();
  return Json(nullptr);
}

Result<Json> restore_text(MatterStore& store, std::string_view text,
                          const std::optional<std::string>& matter) {
  auto restored = restore_codes_in_text(
      store, text, matter ? std::optional<std::string_view>(*matter) : std::nullopt);
  if (!restored) return restored.take_error();
  return restore_result_json(*restored);
}

Result<Json> restore_save(std::string_view path, std::string_view text) {
  // Without the qlx:: prefix the name would find this function itself, not the one that writes the
  // file.
  if (auto saved = qlx::restore_save(std::filesystem::path(path), text); !saved) {
    return saved.take_error();
  }
  return Json(nullptr);
}

}  // namespace qlx::commands
