// SPDX-License-Identifier: MIT
// The picture reader's and writer's words, each message beside the kind it reports, as one
// table, and the pixel rules that the batch tool's explain prints. "Out of memory" and
// "the file is empty" are the texts every folder shares, from pixels/.
#include "texts.h"

#include <array>
#include <cstddef>

namespace chromvale::pictures {
namespace detail {
namespace {

// A row of the message table: the id it belongs to, the ErrorKind an Error thrown with it carries,
// and its pattern in Japanese and English. kind_of, message and fail each find their row through
// entry().
struct Entry {
  MessageId id;
  ErrorKind kind;
  Text text;
};

// One row for each message, in the order of MessageId.
constexpr std::array kMessages = {
    Entry{MessageId::MorePixelsThanAllowed,
          ErrorKind::TooLarge,
          {"画像が大きすぎます", "the picture has more pixels than allowed"}},
    Entry{MessageId::TooManyPixels,
          ErrorKind::TooLarge,
          {"画像が大きすぎます（{0} × {1}）",
           "the picture has more pixels than allowed ({0} x {1})"}},
    Entry{MessageId::OutOfMemory, ErrorKind::Memory, texts::kOutOfMemory},
    Entry{MessageId::FileEmpty, ErrorKind::NotAPicture, texts::kFileEmpty},
    Entry{MessageId::NotAPicture,
          ErrorKind::NotAPicture,
          {"読める形式の画像ではありません", "not a picture in a format that is read"}},
    Entry{MessageId::DataStopsEarly,
          ErrorKind::Truncated,
          {"{0} のデータが途中で終わっています", "{0} data stops early: {1}"}},
    Entry{MessageId::DataDamaged,
          ErrorKind::Corrupt,
          {"{0} のデータが壊れています", "{0} data is damaged: {1}"}},
    Entry{MessageId::SampleFormat,
          ErrorKind::Unsupported,
          {"{0}のサンプルの画像は読めません", "a picture of {0} samples is not read"}},
    Entry{MessageId::Channels,
          ErrorKind::Unsupported,
          {"{0} チャンネルの画像は読めません", "a picture of {0} channels is not read"}},
    Entry{MessageId::Layout, ErrorKind::Unsupported, {"{0}は読めません", "{0} is not read"}},
    Entry{MessageId::LayoutBecause,
          ErrorKind::Unsupported,
          {"{0}は読めません", "{0} is not read: {1}"}},
    Entry{MessageId::ChunkPastEnd,
          ErrorKind::Truncated,
          {"{0} のデータが途中で終わっています（{1} チャンクの長さは {2} バイトですが、残りは "
           "{3} バイトです）",
           "{0} data stops early: its {1} chunk claims {2} bytes where {3} are left"}},
    Entry{MessageId::FramePastEnd,
          ErrorKind::Truncated,
          {"{0} のデータが途中で終わっています（{1} × {2} の画像には {3} バイト以上が要りますが、"
           "残りは {4} バイトです）",
           "{0} data stops early: its {1} x {2} frame needs at least {3} bytes where {4} are "
           "left"}},
    Entry{MessageId::BandNames,
          ErrorKind::Unsupported,
          {"画像のアルファ以外の帯は {0} 本（{1}）ですが、帯の名前は {2} 個（{3}）です",
           "the picture has {0} bands other than alpha ({1}), but {2} band names were given "
           "({3})"}},
    Entry{MessageId::NoColour,
          ErrorKind::Unsupported,
          {"この画像には 8 ビットの階調にできる R・G・B の帯がありません（帯: {0}）",
           "the picture has no R, G and B bands of 8-bit levels to show (its bands: {0})"}},
    Entry{MessageId::StreamSilent,
          ErrorKind::Open,
          {"{0} はパイプか装置で、{1} 秒待っても何も届きませんでした",
           "{0} is a pipe or a device, and nothing came through it for {1} s"}},
    Entry{
        MessageId::StreamUnread,
        ErrorKind::Io,
        {"パイプか装置の {0} を読み通せません", "cannot read the pipe or device {0} through: {1}"}},
    Entry{MessageId::CannotSave, ErrorKind::Io, {"保存できません：{0}", "cannot save: {0}"}},
    Entry{MessageId::LossyFormat,
          ErrorKind::Unsupported,
          {"非可逆の形式では保存しません。.bmp、.png、.tif のどれかで保存してください",
           "will not save in a lossy format ({0}): a mask must survive exactly; save as .bmp, "
           ".png or .tif"}},
    Entry{MessageId::UnknownFormat,
          ErrorKind::Unsupported,
          {"保存する形式が分かりません。.bmp、.png、.tif のどれかにしてください",
           "cannot tell the format to save from the name; use .bmp, .png or .tif"}},
    Entry{MessageId::BmpNotBanded,
          ErrorKind::Unsupported,
          {"BMP は帯ごとには書けません", "a BMP is not written band by band"}},
};

// Whether every row sits at the index of its id and the last is the enum's last, so that
// an id finds its row at once and none is missing.
constexpr bool in_order() {
  // Each row must sit at the index equal to its id's value. If the ChunkPastEnd row were moved
  // above DataStopsEarly, index 5 would hold id 11 and the check would return false. A duplicated
  // row or a missing row in the middle shifts the rows after it and fails the same way.
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
  }
  // The loop alone would pass a table whose last rows were dropped. Requiring BmpNotBanded as the
  // last id closes that gap. An id added to the enum after BmpNotBanded needs this line changed as
  // well.
  return kMessages.back().id == MessageId::BmpNotBanded;
}
// Checked at compile time, so a table that drifts from MessageId stops the build instead of giving
// the wrong words at run time.
static_assert(in_order());

// Indexes the table straight by the enum's value, with no search and no bounds check. This holds
// only for ids that are named members of MessageId, which the static_assert above proves all have
// a row.
const Entry& entry(MessageId id) {
  return kMessages[static_cast<std::size_t>(id)];
}

// A row naming one Unread in both languages. The message functions that take an Unread put its
// filled name into a pattern's {0}.
struct Name {
  Unread what;
  Text text;
};

// One row for each name, in the order of Unread. The sample formats read as "a picture of
// 32-bit float samples"; the layouts as "an L*a*b* TIFF is not read".
constexpr std::array kNames = {
    Name{Unread::FloatSamples, {"{0} ビット浮動小数点", "{0}-bit float"}},
    Name{Unread::SignedSamples, {"符号付き {0} ビット整数", "signed {0}-bit integer"}},
    Name{Unread::WideSamples, {"{0} ビット整数", "{0}-bit integer"}},
    Name{Unread::ComplexSamples, {"{0} ビット複素数", "{0}-bit complex"}},
    Name{Unread::UnknownSamples, {"不明な形式 {0}", "unknown format {0}"}},
    Name{Unread::CmykLayout,
         {"面ごとに分けたタイル形式や 8・16 ビット以外の CMYK TIFF",
          "a CMYK TIFF in tiles of separate planes, or of samples other than 8 or 16 bits"}},
    Name{Unread::Inks, {"CMYK 以外のインクの TIFF", "a separated TIFF of inks other than CMYK"}},
    Name{Unread::Lab, {"L*a*b* の TIFF", "an L*a*b* TIFF"}},
    Name{Unread::LogLuv, {"LogL・LogLuv の TIFF", "a LogL or LogLuv TIFF"}},
    Name{Unread::RawCamera, {"カメラの生データの TIFF", "a TIFF of raw camera data"}},
    Name{Unread::Photometric, {"測色方式 {0} の TIFF", "a TIFF of photometric interpretation {0}"}},
    Name{Unread::YCbCrLayout, {"この形の YCbCr TIFF", "a YCbCr TIFF of this layout"}},
    Name{Unread::OldJpegLayout,
         {"この形の旧式 JPEG 圧縮の TIFF", "an old-style JPEG TIFF of this layout"}},
    Name{Unread::LargeBlocks,
         {"{0} MB を超えるストリップやタイルの TIFF", "a TIFF of strips or tiles over {0} MB"}},
    Name{Unread::JpegPrecision, {"{0} ビットの JPEG", "a {0}-bit JPEG"}},
    Name{Unread::LosslessJpeg, {"可逆圧縮の JPEG", "a lossless JPEG"}},
    Name{Unread::HierarchicalJpeg, {"階層符号化の JPEG", "a hierarchical JPEG"}},
};

// The same proof for kNames as in_order gives for kMessages, with HierarchicalJpeg as the last
// enumerator.
constexpr bool names_in_order() {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (static_cast<std::size_t>(kNames[i].what) != i) return false;
  }
  return kNames.back().what == Unread::HierarchicalJpeg;
}
static_assert(names_in_order());

}  // namespace

// The kind is fixed per message, so callers can learn what a message would report without building
// its text.
ErrorKind kind_of(MessageId id) {
  return entry(id).kind;
}

// Hands the row's two-language pattern and the arguments to chromvale::message. The placeholders
// are positional, as the patterns show: args[0] fills {0}, args[1] fills {1}.
Message message(MessageId id, std::initializer_list<std::string_view> args) {
  return chromvale::message(entry(id).text, args);
}

// For example, fail(MessageId::Channels, {"5"}) throws an Error of kind Unsupported whose English
// reads "a picture of 5 channels is not read".
void fail(MessageId id, std::initializer_list<std::string_view> args) {
  throw Error(kind_of(id), message(id, args));
}

// Filled in two stages. First the Unread's name is filled with what_args in each language. Then
// that name becomes the message's {0} and reason becomes its {1}. Unread::JpegPrecision with
// {"12"} gives "a 12-bit JPEG", so Layout reads "a 12-bit JPEG is not read". With LayoutBecause
// and reason "x", it reads "a 12-bit JPEG is not read: x".
Message message(MessageId id, Unread what, std::initializer_list<std::string_view> what_args,
                std::string_view reason) {
  // Direct indexing, proven sound by names_in_order for every named Unread.
  const Text& name = kNames[static_cast<std::size_t>(what)].text;
  const std::string japanese = fill(name.japanese, what_args);
  const std::string english = fill(name.english, what_args);
  // The same reason goes to both languages. The Japanese patterns of SampleFormat, Layout and
  // LayoutBecause hold no {1}, so the reason shows in the English text only.
  return {fill(entry(id).text.japanese, {japanese, reason}),
          fill(entry(id).text.english, {english, reason})};
}

// Builds the text through the two-stage message above, then throws it with the kind of id's row.
void fail(MessageId id, Unread what, std::initializer_list<std::string_view> what_args,
          std::string_view reason) {
  throw Error(kind_of(id), message(id, what, what_args, reason));
}

}  // namespace detail

// Returns a view of a string literal, so the text stays valid for the whole run and the caller
// need not copy it.
std::string_view pixel_rules() {
  return "Pixels of each format (every measure reads 8-bit R, G, B):\n"
         "  BMP          through Chromvale's own reader, as the window reads it\n"
         "  8-bit RGB    the stored values, with no colour management\n"
         "  greyscale    R = G = B = the grey; palette pictures: the palette's colours\n"
         "  16-bit       round(v * 255 / 65535) per channel, as for wide BMP masks; TIFF\n"
         "               samples of other widths up to 16 bits: round(v * 255 / (2^n - 1))\n"
         "  many bands   the bands named R, G and B (from the file's descriptions,\n"
         "               wavelengths or colour interpretations, or --bands) by the same\n"
         "               rules; without them, or of float, signed or 32-bit samples, no\n"
         "               classes (colour_space none, class cells empty)\n"
         "  alpha        only where the file says alpha (an unmarked extra TIFF sample is a\n"
         "               band); ignored, and stats --skip-transparent leaves pixels of alpha\n"
         "               0 out of every count and of pixels, counting them in\n"
         "               transparent_count\n"
         "  nodata       the file's mask band, else pixels where every band holds its nodata\n"
         "               value or NaN: left out of every count and of pixels, counted in\n"
         "               nodata_pixels\n"
         "  CMYK         to sRGB through the embedded profile, or libvips' own CMYK profile\n"
         "               when there is none (colour_space cmyk→srgb)\n"
         "  orientation  the EXIF orientation is applied: X and Y are as a viewer shows the\n"
         "               picture; counts do not depend on it\n"
         "  pages        the first page of a multi-page file; pages says how many it has\n";
}

}  // namespace chromvale::pictures
