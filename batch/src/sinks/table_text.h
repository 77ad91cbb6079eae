// SPDX-License-Identifier: MIT
// The table's rows as text: CSV (RFC 4180) with a header row, and JSON lines, one object a
// row whose keys nest as the columns' JSON paths say ("classes.red.count"). Numbers keep
// the text the CSV gives them ("12.00" stays 12.00 in JSON), which a JSON library's own
// number formatting would not; every string goes through json_text.h.
#pragma once

#include <string>
#include <vector>

#include "chromvale/batch/table.h"

namespace chromvale::batch::sinks {

std::string csv_header(const Table& table);
// Every row of a result, one line each.
std::string csv_rows(const Table& table, const PictureResult& result);
std::string json_lines(const Table& table, const PictureResult& result);

// A CSV line of any cells, and one of names (a header), as the table's lines are written.
std::string csv_line(const std::vector<Cell>& cells);
std::string csv_line(const std::vector<std::string>& names);

}  // namespace chromvale::batch::sinks
