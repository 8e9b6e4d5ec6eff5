/*
 * Checks what apply_worker_mapping does to a saved matter when the worker hands back its list of
 * codes. Most tests start from a matter sealed on disk with two code and value pairs, apply a
 * mapping, and then compare the raw file bytes or the reloaded matter. A refusal has to leave the
 * file alone; an accepted mapping replaces the saved one but keeps the matter's own name.
 */
#include "round_trip/mapping.h"

#include <gtest/gtest.h>

#include "round_trip/matter_fixture.h"
#include "round_trip/matters.h"

namespace qlx {
namespace {

using WorkerMapping = testing::MatterTest;

constexpr std::string_view kId = "0123456789abcdef";

Json entry(std::string code, std::string value) {
  return Json{{"code", std::move(code)}, {"value", std::move(value)}, {"kind", "Client"}};
}

// The matter name here differs from the saved "Smith v Jones", so a test can tell which of the two
// ends up in the file.
Json mapping_of(Json entries) {
  return Json{{"version", 1}, {"matter", "Worker's idea"}, {"entries", std::move(entries)}};
}

class WorkerMappingWithSaved : public WorkerMapping {
 protected:
  void SetUp() override {
    WorkerMapping::SetUp();
    saved_ = Matter{std::string(kId), "Smith v Jones", 100, 200,
                    mapping_of(Json::array({entry("Client_A", "Alice"), entry("Phone_1", "555")}))};
    ASSERT_TRUE(encode_matter(store(), saved_).ok());
  }
  Matter saved_;
};

TEST_F(WorkerMappingWithSaved, ARefusedMappingLeavesTheFileAsItWas) {
  // The version has to be the integer 1: the float 1.0 and the text "1" are refused just as 2 is.
  struct Case {
    Json mapping;
    std::string_view message;
  } cases[] = {
      {Json{{"version", 1.0}, {"entries", Json::array()}},
       "The worker returned codes in an unknown form"},
      {Json{{"version", "1"}, {"entries", Json::array()}},
       "The worker returned codes in an unknown form"},
      {Json{{"version", 2}, {"entries", Json::array()}},
       "The worker returned codes in an unknown form"},
      {Json{{"version", 1}}, "The worker returned codes in an unknown form"},
      {Json{{"version", 1}, {"entries", Json::object()}},
       "The worker returned codes in an unknown form"},
      {Json::array(), "The worker returned codes in an unknown form"},
      // A saved code left out, or given another value (letter case counts).
      {mapping_of(Json::array({entry("Client_A", "Alice")})),
       "The codes changed while the file was processed"},
      {mapping_of(Json::array({entry("Client_A", "alice"), entry("Phone_1", "555")})),
       "The codes changed while the file was processed"},
      // Listed twice: the later value is the one compared.
      {mapping_of(Json::array(
           {entry("Client_A", "Alice"), entry("Phone_1", "555"), entry("Client_A", "Bob")})),
       "The codes changed while the file was processed"},
  };
  // Each save takes a new nonce, so even writing the same matter again would change the bytes.
  // Equal bytes therefore show that nothing was written.
  const std::string before = bytes_of(std::string(kId));
  for (const auto& c : cases) {
    auto applied = apply_worker_mapping(store(), kId, c.mapping);
    ASSERT_FALSE(applied.ok()) << c.mapping.dump();
    EXPECT_EQ(applied.error(), c.message) << c.mapping.dump();
    EXPECT_EQ(bytes_of(std::string(kId)), before);
  }
}

TEST_F(WorkerMappingWithSaved, AMappingThatKeepsEverySavedPairIsSavedWithTheMattersName) {
  clock_.set(5000);
  // Client_A appears twice, and its later value, Alice, matches the saved one, so Eve does no
  // harm. Order is free, the new code Client_B is allowed, and the stray 7 is not an error.
  const Json mapping = mapping_of(Json::array(
      {entry("Phone_1", "555"), entry("Client_B", "Bob"), entry("Client_A", "Eve"),
       Json{{"code", "Client_A"}, {"value", "Alice"}, {"files", {{"x.pdf", 1}}}}, Json(7)}));
  ASSERT_TRUE(apply_worker_mapping(store(), kId, mapping).ok());
  auto loaded = load_matter(store(), kId);
  ASSERT_TRUE(loaded.ok());
  // Only the name is replaced; the duplicate entry, the extra files field and the 7 are kept as
  // they came.
  Json expected = mapping;
  expected["matter"] = "Smith v Jones";
  EXPECT_EQ(loaded->mapping, expected);
  EXPECT_EQ(loaded->last_used, 5000u);
  EXPECT_EQ(loaded->created, 100u);
  EXPECT_EQ(loaded->name, "Smith v Jones");
}

TEST_F(WorkerMapping, ANewMatterTakesAnyMappingOfTheRightForm) {
  auto created = create_matter(store(), "Fresh");
  ASSERT_TRUE(created.ok());
  clock_.set(1'900'000'000'000);
  ASSERT_TRUE(
      apply_worker_mapping(store(), created->id, Json{{"version", 1}, {"entries", Json::array()}})
          .ok());
  auto loaded = load_matter(store(), created->id);
  EXPECT_EQ(loaded->mapping,
            (Json{{"version", 1}, {"matter", "Fresh"}, {"entries", Json::array()}}));
  // The merge counts as a use: the matter now lists first.
  ASSERT_TRUE(create_matter(store(), "Older").ok());
  // Both matters were last used at 1.9e12, and the tie goes by name, Fresh before Older. Had the
  // merge not updated the time, Fresh would still hold 1.8e12 and come second.
  EXPECT_EQ(list_matters(store())->front().name, "Fresh");
}

TEST_F(WorkerMapping, AForgottenMatterIsNamed) {
  const Json mapping = mapping_of(Json::array());
  // A well-formed id without a file and a malformed id give different errors.
  EXPECT_EQ(apply_worker_mapping(store(), kId, mapping).error(), kMatterGone);
  EXPECT_EQ(apply_worker_mapping(store(), "nope", mapping).error(), kUnknownMatter);
}

}  // namespace
}  // namespace qlx
