// SPDX-License-Identifier: MIT
// The report's page without a browser: the data's strings stay inside their block whatever
// they hold and stay valid UTF-8, the hashes are SHA-256 as the policy names them, and the
// policy allows exactly the inline style and script the page holds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "chromvale/batch/report.h"

namespace {

namespace report = chromvale::batch::report;

std::string json_string(std::string_view s) {
  std::string out;
  report::append_json_string(out, s);
  return out;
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
      {"control characters", std::string("a\nb\tc\x01\x7f", 7), R"("a\u000ab\u0009c\u0001\u007f")"},
      {"line and paragraph separators", "\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"text of other scripts", "畑の写真 ✓ 🌱", "\"畑の写真 ✓ 🌱\""},
      {"bytes that are not UTF-8",
       "a\xFF"
       "b\xC3(\xE0\x80\x80\xED\xA0\x80",
       R"("a\ufffdb\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"a sequence cut at the end", "ok\xE6\x97", R"("ok\ufffd\ufffd")"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json = json_string(c.text);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_EQ(json.find('>'), std::string::npos);
  }
}

TEST(ReportPage, HashesAreSha256InBase64) {
  EXPECT_EQ(report::sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(report::sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // Two blocks of padding: 56 bytes and more.
  EXPECT_EQ(report::sha256_base64("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE=");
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
  const std::string data = R"({"rows": ["</script><script>alert(1)</script>"]})";
  std::string escaped;
  for (const char c : data) escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
  const std::string page = report::page(escaped);
  const std::string policy =
      attribute(page, "<meta http-equiv=\"Content-Security-Policy\"", "content");
  const std::string style = between(page, "<style", "</style>");
  const std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'sha256-" + report::sha256_base64(style) + "'"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("script-src 'sha256-" + report::sha256_base64(script) + "'"),
            std::string::npos)
      << policy;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // One data block and one script, whatever the data held.
  EXPECT_EQ(between(page, "<script type=\"application/json\"", "</script>"), escaped);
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
