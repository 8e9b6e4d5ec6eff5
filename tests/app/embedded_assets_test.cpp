/*
 * Looks up the built-in page and its files by exact path, then decompresses them. Script and style
 * names are read out of the page itself rather than written here, so the table must hold whatever
 * the page really links to. A path that is not in the table gives null, and damaged data gives an
 * error.
 */
#include "app/embedded_assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qlx {
namespace {

// An unknown path and failed decompression both give an empty string, which then fails the
// caller's search or size check.
std::string content(std::string_view path) {
  const EmbeddedAsset* asset = find_asset(path);
  if (asset == nullptr) return {};
  auto bytes = asset_content(*asset);
  return bytes ? bytes.value() : std::string();
}

TEST(EmbeddedAssets, ThePageAndTheTwoFilesItLoadsAreServedDecompressed) {
  // The exact count makes a file added to the table fail here until this test covers it.
  ASSERT_EQ(embedded_assets().size(), 3u);
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  const std::string html = content("/index.html");
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Corvane PDF Tools</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  // The group starts after the dot, so src="./assets/x.js" yields "/assets/x.js", the form
  // find_asset expects.
  const std::regex script(
      R"re(<script type="module"[^>]* src="\.(/assets/[^"]+\.js)"></script>)re");
  const std::regex style(R"re(<link rel="stylesheet"[^>]* href="\.(/assets/[^"]+\.css)">)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, script)) << html;
  const EmbeddedAsset* js = find_asset(m[1].str());
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
  EXPECT_GT(content(js->path).size(), 1000u);
  ASSERT_TRUE(std::regex_search(html, m, style)) << html;
  const EmbeddedAsset* css = find_asset(m[1].str());
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
  EXPECT_NE(content(css->path).find("--canvas"), std::string::npos);

  // No inline script: the one script tag is the external one.
  const std::regex any_script("<script");
  // A default-built iterator marks the end, so the distance is the number of matches.
  EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), any_script),
                          std::sregex_iterator()),
            1);
}

TEST(EmbeddedAssets, AnyOtherPathIsNotFound) {
  for (const char* path : {"", "/", "index.html", "/index.htm", "/assets/", "/assets",
                           "/../index.html", "/INDEX.HTML", "/index.html?x=1", "/favicon.ico"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, ADamagedTableGivesAMessageNotBytes) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EmbeddedAsset cut = *index;
  // Halving the view in the copy leaves the table itself whole for other tests.
  cut.compressed = cut.compressed.first(cut.compressed.size() / 2);
  auto r = asset_content(cut);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The built-in page is damaged: /index.html");
}

}  // namespace
}  // namespace qlx
