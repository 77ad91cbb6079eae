// SPDX-License-Identifier: MIT
// The batch library's own texts; those that other folders say too live in pixels/.
#pragma once

#include "chromvale/message.h"

namespace chromvale::batch::texts {

inline constexpr Text kCannotList{"フォルダーの中を一覧できません：{0}",
                                  "cannot list the folder: {0}"};
inline constexpr Text kUnexpected{"予期しないエラー：{0}", "unexpected error: {0}"};
inline constexpr Text kCannotWriteReport{"レポートを書き込めません：{0}",
                                         "cannot write the report: {0}"};

}  // namespace chromvale::batch::texts
