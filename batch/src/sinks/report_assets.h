// SPDX-License-Identifier: MIT
// The report page's fixed parts, built into the program from the files of report/ (by
// embed_report.cmake), so that the page is one file that needs nothing from elsewhere;
// with the SHA-256 of the style and the script in base64, taken of the same bytes when
// they were built in, for the page's policy.
#pragma once

#include <string_view>

namespace chromvale::batch::report {

extern const std::string_view kPageCss;     // report/page.css, the inline style
extern const std::string_view kPageBody;    // report/body.html, the markup the script fills
extern const std::string_view kPageScript;  // report/page.js, the inline script
extern const std::string_view kPageCssSha256;
extern const std::string_view kPageScriptSha256;

}  // namespace chromvale::batch::report
