// SPDX-License-Identifier: MIT
// The report's page: its fixed parts, the policy that allows exactly those, and the data
// block, kept from closing its script element whatever a name or id holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chromvale::batch::report {

// The preview files of the picture at this place in the inputs: "p000001" and so on.
std::string preview_stem(std::size_t index);

// JSON text (as json_text.h writes it) that stays inside an HTML script block: < > & and
// U+2028, U+2029 become \u escapes, which JSON reads back as the same characters. Those
// can stand only inside JSON strings, so escaping them anywhere in the text is safe.
std::string script_safe(std::string_view json);

// The whole page for the data (a JSON object), made script_safe.
std::string page(std::string_view json_data);

}  // namespace chromvale::batch::report
