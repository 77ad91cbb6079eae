// SPDX-License-Identifier: MIT
#include "report_page.h"

#include <cstdio>

#include "report_assets.h"

namespace chromvale::batch::report {

// Numbers from one, zero-padded to six digits: index 0 gives "p000001" and index 41 gives
// "p000042". An index of 999999 or more just gets more digits.
std::string preview_stem(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "p%06zu", index + 1);
  return name;
}

std::string script_safe(std::string_view json) {
  std::string out;
  // Escapes only add bytes, so a sixteenth is reserved beyond the input's size.
  out.reserve(json.size() + json.size() / 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && json.substr(i + 1, 1) == "\x80" && i + 2 < json.size() &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // A matched E2 80 A8 or E2 80 A9 becomes one escape, and i skips the two trailing bytes.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string page(std::string_view json_data) {
  // The data is escaped first so that the reserve below counts its grown size.
  const std::string data = script_safe(json_data);
  // The hashes are the ones taken when the assets were built in. They match only while kPageCss
  // and kPageScript go into the page byte for byte.
  const std::string policy = "default-src 'none'; img-src 'self' file:; style-src 'sha256-" +
                             std::string(kPageCssSha256) + "'; script-src 'sha256-" +
                             std::string(kPageScriptSha256) +
                             "'; base-uri 'none'; form-action 'none'";
  std::string out;
  out.reserve(data.size() + kPageCss.size() + kPageScript.size() + kPageBody.size() + 1024);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>Chromvale report</title>\n<style>";
  out += kPageCss;
  out += "</style>\n</head>\n<body>\n";
  out += kPageBody;
  out += "<script type=\"application/json\" id=\"report-data\">";
  out += data;
  out += "</script>\n<script>";
  out += kPageScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace chromvale::batch::report
