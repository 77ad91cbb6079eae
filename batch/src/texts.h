// SPDX-License-Identifier: MIT
// The batch library's own texts; those that other folders say too live in pixels/.
#pragma once

#include "chromvale/message.h"

namespace chromvale::batch::texts {

inline constexpr Text kCannotList{"フォルダーの中を一覧できません：{0}",
                                  "cannot list the folder: {0}"};
inline constexpr Text kScaledLevels{
    "マスクとラベル画像は 8 ビットの値で読みます。この画像の値は 8 ビットではないので、"
    "8 ビットで保存し直してください",
    "masks and label pictures are read as 8-bit levels, and this picture's samples are not "
    "8-bit; save it with 8-bit levels"};
inline constexpr Text kUnexpected{"予期しないエラー：{0}", "unexpected error: {0}"};
inline constexpr Text kCannotWriteReport{"レポートを書き込めません：{0}",
                                         "cannot write the report: {0}"};
inline constexpr Text kCannotWriteTable{"表を書き込めません：{0}", "cannot write the table: {0}"};
inline constexpr Text kOutName{
    "--out には .gpkg か .geojson のファイルを指定します（「{0}」は使えません）",
    "--out must name a .gpkg or .geojson file, not '{0}'"};
inline constexpr Text kOutNeedsRegions{
    "--out で地物を書き出すには、--regions に GeoJSON、GeoPackage、シェープファイルを指定します",
    "--out writes features back: give --regions a GeoJSON, GeoPackage or shapefile"};

}  // namespace chromvale::batch::texts
