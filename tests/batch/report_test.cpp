// SPDX-License-Identifier: MIT
// The report's page without a browser: the data's strings stay inside their block whatever
// they hold and stay valid UTF-8, and the policy allows the inline style and script by
// their hashes and nothing else. (That the hashes are right, the browser test shows: a
// wrong one would stop the page's script.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "json_text.h"
#include "report_page.h"

namespace {

namespace report = chromvale::batch::report;

// A string as the page's data block holds it.
std::string json_string(std::string_view s) {
  std::string out;
  chromvale::batch::sinks::append_json_string(out, s);
  return report::script_safe(out);
}

struct EscapeCase {
  const char* what;
  std::string text;
  std::string json;
};

TEST(ReportPage, DataStringsCannotLeaveTheirBlock) {
  const EscapeCase cases[] = {
      {"plain", "field-01.jpg", R"("field-01.jpg")"},
      {"quotes and backslashes", R"(a"b\c)", R"("a\"b\\c")"},
      {"a closing script tag", "</script><script>x()</script>",
       R"("\u003c/script\u003e\u003cscript\u003ex()\u003c/script\u003e")"},
      {"a comment and an entity", "<!-- &amp;", R"("\u003c!-- \u0026amp;")"},
      {"control characters", std::string("a\nb\tc\x01\x7f", 7), "\"a\\nb\\tc\\u0001\x7f\""},
      {"line and paragraph separators", "\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"text of other scripts", "畑の写真 ✓ 🌱", "\"畑の写真 ✓ 🌱\""},
      // Each byte that starts no UTF-8 sequence, and each sequence cut short, is U+FFFD.
      {"bytes that are not UTF-8",
       "a\xFF"
       "b\xC3(\xE0\x80\x80\xED\xA0\x80",
       "\"a\uFFFDb\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\""},
      {"a sequence cut at the end", "ok\xE6\x97", "\"ok\uFFFD\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json = json_string(c.text);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_EQ(json.find('>'), std::string::npos);
    // Read back as JSON, the text is the string's own, with U+FFFD for the stray bytes.
    const std::string back = nlohmann::json::parse(json).get<std::string>();
    EXPECT_EQ(back,
              nlohmann::json::parse(chromvale::batch::sinks::dump(c.text)).get<std::string>());
    EXPECT_TRUE(nlohmann::json::accept(json));
  }
}

// The text between the first open tag that starts with open and the close tag after it.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return {};
  const std::size_t start = page.find('>', at) + 1;
  return page.substr(start, page.find(close, start) - start);
}

// The value of an attribute of the first tag that starts with open.
std::string attribute(const std::string& page, const std::string& open, const std::string& name) {
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return {};
  const std::size_t start = page.find(name + "=\"", at) + name.size() + 2;
  return page.substr(start, page.find('"', start) - start);
}

TEST(ReportPage, ThePolicyAllowsItsOwnStyleAndScriptAndNothingElse) {
  // The page makes its data safe itself, whatever the caller hands it.
  const std::string data = R"({"rows": ["</script><script>alert(1)</script>"]})";
  const std::string page = report::page(data);
  const std::string policy =
      attribute(page, "<meta http-equiv=\"Content-Security-Policy\"", "content");
  const std::string style = between(page, "<style", "</style>");
  const std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  // Each source is the hash of 32 bytes in base64: 43 digits and one "=".
  for (const std::string source : {"style-src 'sha256-", "script-src 'sha256-"}) {
    const std::size_t at = policy.find(source);
    ASSERT_NE(at, std::string::npos) << policy;
    const std::string hash = policy.substr(
        at + source.size(), policy.find('\'', at + source.size()) - at - source.size());
    EXPECT_EQ(hash.size(), 44u) << hash;
    EXPECT_EQ(hash.back(), '=') << hash;
  }
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // One data block and one script, whatever the data held.
  const std::string block = between(page, "<script type=\"application/json\"", "</script>");
  EXPECT_EQ(block, report::script_safe(data));
  EXPECT_EQ(block.find('<'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(block), nlohmann::json::parse(data));
  std::size_t scripts = 0;
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 2u);
}

TEST(ReportPage, PreviewNamesComeFromThePlaceAlone) {
  EXPECT_EQ(report::preview_stem(0), "p000001");
  EXPECT_EQ(report::preview_stem(122), "p000123");
  EXPECT_EQ(report::preview_stem(1234567), "p1234568");
}

}  // namespace
