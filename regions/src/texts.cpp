// SPDX-License-Identifier: MIT
// The regions library's words, each message beside the kind it reports, as one table that
// a translator or a reviewer reads in one place. Malformed content is Corrupt; a file that
// cannot be opened or read keeps the kind its reader gave.
#include "texts.h"

#include <array>
#include <string>

namespace chromvale::regions::detail {
namespace {

// One row of the table: the message's id, the ErrorKind that fail and fail_about throw it with,
// and its Japanese and English patterns. Lookups never search by id; they go by position, so the
// id is there only for in_order to check.
struct Entry {
  // Must equal this row's index in kMessages once cast to std::size_t; in_order checks this at
  // compile time.
  MessageId id;
  // What kind_of returns. fail_as replaces it with the kind it is given, which is how a reader's
  // error is passed on in place of the Io kind listed for MaskUnreadable or LabelsUnreadable.
  ErrorKind kind;
  // The patterns that compose fills: Japanese placeholders get japanese_of of each argument and
  // English ones get english_of, so one call yields both languages.
  Text text;
};

// One row for each message, in the order of MessageId.
constexpr std::array kMessages = {
    Entry{MessageId::CannotOpenFile,
          ErrorKind::Open,
          {"領域ファイル「{0}」を開けません：{1}", "cannot open the regions file '{0}': {1}"}},
    Entry{MessageId::CannotReadFile,
          ErrorKind::Io,
          {"領域ファイル「{0}」を読み込めません：{1}", "cannot read the regions file '{0}': {1}"}},
    Entry{MessageId::FileTooLarge,
          ErrorKind::TooLarge,
          {"領域ファイルが大きすぎます（上限は {0} バイト）",
           "the regions file is over the limit of {0} bytes"}},
    Entry{MessageId::FileEmpty, ErrorKind::Corrupt, chromvale::texts::kFileEmpty},
    Entry{MessageId::NotJson,
          ErrorKind::Corrupt,
          {"領域ファイルが JSON ではありません（{0} 行 {1} 列）",
           "the regions file is not JSON: line {0}, column {1}: {2}"}},
    Entry{MessageId::TooDeep,
          ErrorKind::Corrupt,
          {"領域ファイルの入れ子が深すぎます（上限は {0} 段）",
           "the regions file nests deeper than {0} levels"}},
    Entry{MessageId::NoRegionsArray,
          ErrorKind::Corrupt,
          {"領域ファイルに \"regions\" の配列がありません",
           "the regions file has no \"regions\" array"}},
    Entry{MessageId::TooManyRegions,
          ErrorKind::TooLarge,
          {"領域が多すぎます（上限は {0} 個）", "the regions file makes more than {0} regions"}},
    Entry{MessageId::ItemNotObject,
          ErrorKind::Corrupt,
          {"{0}がオブジェクトではありません", "{0} is not an object"}},
    Entry{MessageId::NoKind,
          ErrorKind::Corrupt,
          {"{0}に種類（rect、polygon、grid、mask、labels）がありません",
           "{0} has no kind (rect, polygon, grid, mask or labels)"}},
    Entry{MessageId::UnknownKind,
          ErrorKind::Corrupt,
          {"{0}の種類「{1}」は分かりません（rect、polygon、grid、mask、labels のどれかです）",
           "{0} is of an unknown kind '{1}' (the kinds are rect, polygon, grid, mask and "
           "labels)"}},
    Entry{MessageId::TwoKinds,
          ErrorKind::Corrupt,
          {"{0}に種類が二つあります（{1} と {2}）", "{0} has two kinds, '{1}' and '{2}'"}},
    Entry{MessageId::UnknownKey,
          ErrorKind::Corrupt,
          {"{0}の「{1}」は分からない項目です", "{0} has an unknown key '{1}'"}},
    Entry{MessageId::BadId,
          ErrorKind::Corrupt,
          {"{0}の id は文字列か整数でなければなりません",
           "the id of {0} must be text or a whole number"}},
    Entry{MessageId::GridTakesIds,
          ErrorKind::Corrupt,
          {"{0}は格子なので、id ではなく ids で区画に名前を付けます",
           "{0} is a grid: its plots are named by \"ids\", not \"id\""}},
    Entry{MessageId::LabelsTakeValues,
          ErrorKind::Corrupt,
          {"{0}はラベル画像なので、領域の名前はラベルの値です（id は使えません）",
           "{0} is a label picture: its regions are named by their values, not by \"id\""}},
    Entry{
        MessageId::BadFields,
        ErrorKind::Corrupt,
        {"{0}の fields はオブジェクトでなければなりません", "the fields of {0} must be an object"}},
    Entry{MessageId::BadFieldValue,
          ErrorKind::Corrupt,
          {"{0}の項目「{1}」は文字列、数、true、false、null のどれかでなければなりません",
           "the field '{1}' of {0} must be text, a number, true, false or null"}},
    Entry{MessageId::BadRect,
          ErrorKind::Corrupt,
          {"{0}の rect は [x0, y0, x1, y1] の形で、x0 <= x1、y0 <= y1 でなければなりません",
           "the rect of {0} must be [x0, y0, x1, y1] with x0 <= x1 and y0 <= y1"}},
    Entry{MessageId::BadPolygon,
          ErrorKind::Corrupt,
          {"{0}の polygon は輪の配列で、輪は [x, y] の点の配列でなければなりません",
           "the polygon of {0} must be a list of rings, each a list of [x, y] points"}},
    Entry{MessageId::BadCoordinate,
          ErrorKind::Corrupt,
          {"{0}の座標 {1} は ±{2} 画素の範囲の有限の数ではありません",
           "the coordinate {1} of {0} is not a finite number within ±{2} pixels"}},
    Entry{MessageId::FewPoints,
          ErrorKind::Corrupt,
          {"{0}の {1} 番目の輪は異なる点が三つ未満です",
           "ring {1} of {0} has fewer than three distinct points"}},
    Entry{MessageId::SelfCrossing,
          ErrorKind::Corrupt,
          {"{0}の {1} 番目の輪が自分自身と交わるか接しています（{2} 番目と {3} 番目の辺）",
           "ring {1} of {0} crosses or touches itself (edges {2} and {3})"}},
    Entry{MessageId::BadGrid,
          ErrorKind::Corrupt,
          {"{0}の grid は corners、rows、cols を持つオブジェクトでなければなりません",
           "the grid of {0} must be an object with corners, rows and cols"}},
    Entry{MessageId::BadCorners,
          ErrorKind::Corrupt,
          {"{0}の corners は左上、右上、右下、左下の順の [x, y] 四点でなければなりません",
           "the corners of {0} must be four [x, y] points: top-left, top-right, bottom-right, "
           "bottom-left"}},
    Entry{MessageId::BadGridCount,
          ErrorKind::Corrupt,
          {"{0}の rows と cols は 1 から {1} までの整数でなければなりません",
           "the rows and cols of {0} must be whole numbers from 1 to {1}"}},
    Entry{MessageId::BadInset,
          ErrorKind::Corrupt,
          {"{0}の inset は [FX, FY] の形で、0 ≤ FX < 0.5、0 ≤ FY < 0.5 でなければなりません",
           "the inset of {0} must be [FX, FY] with 0 <= FX < 0.5 and 0 <= FY < 0.5"}},
    Entry{MessageId::IdCount,
          ErrorKind::Corrupt,
          {"{0}の区画は {1} 個ですが、ids は {2} 個です", "{0} has {1} plots but {2} ids"}},
    Entry{MessageId::BadPath,
          ErrorKind::Corrupt,
          {"{0}のファイル名は空でない文字列でなければなりません",
           "the file name of {0} must be non-empty text"}},
    Entry{MessageId::BadInside,
          ErrorKind::Corrupt,
          {"{0}の inside は \"nonzero\" か \"zero\" でなければなりません",
           "the inside of {0} must be \"nonzero\" or \"zero\""}},
    Entry{MessageId::MaskUnreadable,
          ErrorKind::Io,
          {"マスク「{0}」を読み込めません：{1}", "cannot read the mask {0}: {1}"}},
    Entry{MessageId::LabelsUnreadable,
          ErrorKind::Io,
          {"ラベル画像「{0}」を読み込めません：{1}", "cannot read the label picture {0}: {1}"}},
    Entry{MessageId::RasterEmpty,
          ErrorKind::Corrupt,
          {"画像「{0}」に画素がありません（{1} × {2}）",
           "the picture {0} has no pixels ({1} × {2})"}},
    Entry{MessageId::RasterOutOfOrder,
          ErrorKind::Io,
          {"画像「{0}」の行が順に渡されませんでした",
           "the rows of the picture {0} were not handed over in order"}},
    Entry{MessageId::RasterRowsMissing,
          ErrorKind::Truncated,
          {"画像「{0}」の行が足りません（{2} 行のうち {1} 行）",
           "the picture {0} gave {1} of its {2} rows"}},
    Entry{MessageId::LabelsNotOneBand,
          ErrorKind::Unsupported,
          {"ラベル画像「{0}」が 1 バンドではありません（画素 ({1}, {2}) の青、緑、赤が {3}、{4}、"
           "{5}）",
           "the label picture {0} is not one band: pixel ({1}, {2}) has blue {3}, green {4}, red "
           "{5}"}},
    Entry{MessageId::RasterSizes,
          ErrorKind::Corrupt,
          {"一つの領域ファイルのマスクとラベル画像は同じ大きさでなければなりません（「{0}」は {1} "
           "× {2} 画素、「{3}」は {4} × {5} 画素）",
           "the masks and label pictures of one file must share one size: {0} is {1} × {2} "
           "pixels, {3} {4} × {5}"}},
    Entry{MessageId::MaskMisfit,
          ErrorKind::Corrupt,
          {"マスク「{0}」は {1} × {2} 画素、画像は {3} × {4} 画素です",
           "the mask {0} is {1} × {2} pixels, the picture {3} × {4}"}},
    Entry{MessageId::LabelsMisfit,
          ErrorKind::Corrupt,
          {"ラベル画像「{0}」は {1} × {2} 画素、画像は {3} × {4} 画素です",
           "the label picture {0} is {1} × {2} pixels, the picture {3} × {4}"}},
    Entry{MessageId::TileCount,
          ErrorKind::Corrupt,
          {"列数と行数は 1 から {2} まででなければなりません（{0} × {1}）",
           "from 1 to {2} columns and rows, not {0} × {1}"}},
    Entry{MessageId::GeodataUnreadable,
          ErrorKind::Corrupt,
          {"領域ファイル「{0}」は JSON でも GeoJSON、GeoPackage、シェープファイルでもありません"
           "（{1}）",
           "the regions file '{0}' is neither JSON nor a GeoJSON, GeoPackage or shapefile: {1}"}},
    Entry{MessageId::NoLayer,
          ErrorKind::Corrupt,
          {"「{0}」に地物のレイヤーがありません", "'{0}' has no layer of features"}},
    Entry{MessageId::NoIdField,
          ErrorKind::Corrupt,
          {"「{0}」のレイヤーに項目「{1}」がありません（項目：{2}）",
           "the layer of '{0}' has no field '{1}' (its fields: {2})"}},
    Entry{MessageId::OptionsForGeodata,
          ErrorKind::Unsupported,
          {"{option} は GeoJSON、GeoPackage、シェープファイルのためのものです（「{0}」は Chromvale "
           "自身の領域ファイルです）",
           "{option} is for GeoJSON, GeoPackage and shapefiles; '{0}' is a regions file of "
           "Chromvale's own"}},
    Entry{MessageId::NotPolygon,
          ErrorKind::Corrupt,
          {"{0}は {1} で、ポリゴンでもマルチポリゴンでもありません",
           "{0} is a {1}, not a polygon or multipolygon"}},
    Entry{MessageId::InvalidGeometry,
          ErrorKind::Corrupt,
          {"{0}の図形が不正です（{1}）。{option} で修復できます",
           "the geometry of {0} is invalid: {1} ({option} repairs it)"}},
    Entry{MessageId::RepairFailed,
          ErrorKind::Corrupt,
          {"{0}の図形を修復してもポリゴンになりません",
           "the geometry of {0} does not become a polygon when repaired"}},
    Entry{MessageId::BadCrs,
          ErrorKind::Corrupt,
          {"{0}の座標参照系が分かりません（{1}）", "the CRS of {0} is not understood: {1}"}},
    Entry{MessageId::NoGeoreference,
          ErrorKind::Unsupported,
          {"領域は {0} の地図座標ですが、画像に位置情報（GeoTIFF のジオトランスフォームと座標参照"
           "系）がありません。画素座標として使うには --pixel-coordinates（Python では "
           "pixel_coordinates=True）を付けます",
           "the regions are in map coordinates of {0}, but the picture has no georeference (a "
           "GeoTIFF's geotransform and CRS); --pixel-coordinates (pixel_coordinates=True in "
           "Python) takes them as pixel coordinates"}},
    Entry{
        MessageId::PictureWithoutCrs,
        ErrorKind::Unsupported,
        {"画像にはジオトランスフォームがありますが座標参照系がなく、領域は {0} です（gdal_edit.py "
         "-a_srs で画像に座標参照系を付けます）",
         "the picture has a geotransform but names no CRS, and the regions are in {0} (give "
         "the picture its CRS with gdal_edit.py -a_srs)"}},
    Entry{MessageId::NoTransform,
          ErrorKind::Unsupported,
          {"{0} から画像の座標参照系 {1} へ変換できません（{2}）",
           "no transformation from {0} to the picture's CRS {1}: {2}"}},
    Entry{MessageId::TransformFailed,
          ErrorKind::Unsupported,
          {"{0}の点 ({1}, {2}) を画像の座標参照系に変換できません",
           "the point ({1}, {2}) of {0} cannot be taken into the picture's CRS"}},
    Entry{MessageId::BadGeotransform,
          ErrorKind::Corrupt,
          {"画像のジオトランスフォームは逆変換できません",
           "the picture's geotransform cannot be inverted"}},
    Entry{MessageId::OutNeedsFeatures,
          ErrorKind::Unsupported,
          {"--out は GeoJSON、GeoPackage、シェープファイルの地物に結果を付けて書き出します。この"
           "領域はそうしたファイルから読んだものではありません",
           "--out writes the features of a GeoJSON, GeoPackage or shapefile back with the counts; "
           "these regions were not read from such a file"}},
    Entry{MessageId::CannotWriteOut,
          ErrorKind::Io,
          {"「{0}」を書き出せません（{1}）", "cannot write '{0}': {1}"}},
};

// Whether every row sits at the index of its id and the last is the enum's last, so that
// an id finds its row at once and none is missing.
constexpr bool in_order() {
  // Runs at compile time over every row. Each row's id must equal its index: NotJson is the fifth
  // enumerator, value 4, so it must sit at kMessages[4]. A row that is inserted, dropped or
  // swapped shifts the rows after it, and the build fails.
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    // The index check alone cannot see rows missing from the end of the table, because every row
    // that is present would still sit at its own index.
    if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
  }
  // Requiring the last row to be CannotWriteOut, the last enumerator, closes that gap: with every
  // index matching, the table then has exactly one row per enumerator up to it. A message added
  // after CannotWriteOut needs its row appended and its name put here.
  return kMessages.back().id == MessageId::CannotWriteOut;
}
// A misordered or short table stops the build here, before any lookup could hand out another
// message's words or kind.
static_assert(in_order());

// The pattern that names a region by its id; its single {0} takes the id as written, the same in
// both languages. The result is then used as the {0} of an item message. For example,
// region_named("plot3") yields "region 'plot3'", and ItemNotObject then reads "region 'plot3' is
// not an object".
constexpr Text kRegionNamed{"領域「{0}」", "region '{0}'"};
// The pattern that names an item by its number when no region id is available. The number is the
// same digits in both languages. For example, item_numbered(3) yields "item #3" in English and "3
// 番目の項目" in Japanese.
constexpr Text kItemNumbered{"{0} 番目の項目", "item #{0}"};

// Finds a row by indexing the table with the enum's value, with no search and no bounds check. It
// relies on the in_order assertion, and id must be one of MessageId's enumerators.
const Entry& entry(MessageId id) {
  // The returned reference points into a constexpr array with static storage, so it stays valid
  // for the whole program.
  return kMessages[static_cast<std::size_t>(id)];
}

}  // namespace

// The kind that fail and fail_about give the Error they throw. It comes from the same row as the
// message's words, so the two cannot drift apart.
ErrorKind kind_of(MessageId id) {
  // For example, FileTooLarge and TooManyRegions report TooLarge, RasterRowsMissing reports
  // Truncated, and most item messages report Corrupt.
  return entry(id).kind;
}

// Returns the pair of patterns that compose fills. Both patterns share the same argument
// numbering, though a pattern need not use every argument: the Japanese NotJson pattern leaves out
// {2}, the parser's English-only words.
const Text& text_of(MessageId id) {
  // The reference comes from the static table, so callers may hold it without copying.
  return entry(id).text;
}

// The id becomes the single argument and fills {0} in both patterns. The Message this returns is
// itself passed as an argument to compose, which then takes its japanese and english parts
// separately.
Message region_named(std::string_view id) {
  // The braces build the argument list from one string_view; nothing about the id is checked here,
  // so an empty id still yields "region ''".
  return message(kRegionNamed, {id});
}

// Turns the number into decimal digits with std::to_string, so item_numbered(12) fills both
// patterns with "12". Whether the count starts at 0 or 1 is the caller's choice, since the number
// is used as given.
Message item_numbered(std::size_t number) {
  // The std::string from std::to_string is a temporary; message receives it inside the braced list
  // for the duration of this call.
  return message(kItemNumbered, {std::to_string(number)});
}

}  // namespace chromvale::regions::detail
