// SPDX-License-Identifier: MIT
// The BMP reader's and writer's words, each message beside the fault it reports, as one
// table that a translator or a reviewer reads in one place. A text said in two places
// (the same words for a short file and for a stream that went back) is written once.
#include "texts.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

namespace chromvale::bmp::detail {
namespace {

// A row ties each message to the Fault it reports, so an id yields both the exception's fault and
// its words. The same fault may appear on many rows; eight messages report Fault::Truncated.
struct Entry {
  MessageId id;
  Fault fault;
  Text text;
};

// The same shape for the reasons that file_message puts into a message's second placeholder. These
// rows carry no fault of their own.
struct ReasonEntry {
  Reason id;
  Text text;
};

// Whether every row sits at the index of its id and the last is the enum's last, so that
// an id finds its row at once and none is missing.
template <class Table, class Id>
constexpr bool in_order(const Table& table, Id last) {
  // Run in a constant expression by the static_asserts, so a row moved, dropped or inserted out of
  // place stops the build instead of letting entry() return another message's words and fault.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].id) != i) return false;
  }
  // Only the last row is checked against an id given by hand, so a row appended after it, or a
  // missing final row, fails the check. A new enum value also needs the static_assert's argument
  // moved to it.
  return table.back().id == last;
}

// Shared by StreamRead (Fault::StreamRead, which kind_of makes Truncated) and StreamBehind
// (Fault::Io). The reader sees the same words, but the two carry different kinds.
constexpr Text kStreamRead{"ストリームからの読み込みエラー", "error reading from the stream"};
// Shared by CannotSave (Fault::Io) and SaveRefused (Fault::Open). {0} is the file's name and {1}
// the reason, both filled by file_message.
constexpr Text kCannotSave{"ファイル「{0}」に保存できません：{1}", "cannot save '{0}': {1}"};

// One row for each message, in the order of MessageId.
constexpr std::array kMessages = {
    Entry{MessageId::StreamRead, Fault::StreamRead, kStreamRead},
    Entry{MessageId::NotBitmap,
          Fault::NotBitmap,
          {"ビットマップイメージが不正です", "the bitmap image is invalid"}},
    Entry{MessageId::NoInfoHeader,
          Fault::Truncated,
          {"ファイルが途中で切れています（情報ヘッダーがありません）",
           "the file is cut short (no info header)"}},
    Entry{MessageId::InfoHeaderCut,
          Fault::Truncated,
          {"ファイルが途中で切れています（情報ヘッダーが不完全です）",
           "the file is cut short (incomplete info header)"}},
    Entry{MessageId::NoMasks,
          Fault::Truncated,
          {"ファイルが途中で切れています（ビットフィールドのマスクがありません）",
           "the file is cut short (no bit-field masks)"}},
    Entry{MessageId::NoPixelData,
          Fault::Truncated,
          {"ファイルが途中で切れています（画素データがありません）",
           "the file is cut short (no pixel data)"}},
    Entry{MessageId::PaletteCut,
          Fault::Truncated,
          {"ファイルが途中で切れています（パレットが不完全です）",
           "the file is cut short (incomplete palette)"}},
    Entry{MessageId::PixelsStopEarly,
          Fault::Truncated,
          {"ファイルが途中で切れています（画素データが途中で切れています）",
           "the file is cut short (the pixel data stops early)"}},
    Entry{MessageId::PixelsShort,
          Fault::Truncated,
          {"ファイルが途中で切れています（画素データが {0} バイト必要ですが {1} "
           "バイトしかありません）",
           "the file is cut short: the pixel data needs {0} bytes but only {1} are there"}},
    Entry{MessageId::HeaderSize,
          Fault::HeaderSize,
          {"対応していない情報ヘッダーのサイズです（{0} バイト）",
           "the info header size {0} bytes belongs to no BMP version"}},
    Entry{MessageId::Planes,
          Fault::Planes,
          {"プレーン数が不正です（{0}、1 でなければなりません）",
           "the plane count is {0}, it must be 1"}},
    Entry{MessageId::Depth64,
          Fault::BitDepth,
          {"64 ビット/画素のビットマップには対応していません",
           "bitmaps of 64 bits per pixel are not supported"}},
    Entry{MessageId::UnknownDepth,
          Fault::BitDepth,
          {"対応していないビット深度です（{0} ビット/画素）",
           "{0} bits per pixel is not a supported depth"}},
    Entry{MessageId::CompressionDepth,
          Fault::Compression,
          {"圧縮形式 {0} は {1} ビット/画素の画像にしか使えません（この画像は {2} "
           "ビット/画素）",
           "compression {0} needs {1} bits per pixel, but the picture has {2}"}},
    Entry{MessageId::CompressionDepths,
          Fault::Compression,
          {"圧縮形式 {0} は {1} か {2} ビット/画素の画像にしか使えません（この画像は {3} "
           "ビット/画素）",
           "compression {0} needs {1} or {2} bits per pixel, but the picture has {3}"}},
    Entry{MessageId::Huffman,
          Fault::Compression,
          {"ハフマン 1D 圧縮のビットマップには対応していません",
           "Huffman 1D compressed bitmaps are not supported"}},
    Entry{MessageId::Rle24,
          Fault::Compression,
          {"RLE24 圧縮のビットマップには対応していません",
           "RLE24 compressed bitmaps are not supported"}},
    Entry{MessageId::EmbeddedJpeg,
          Fault::Compression,
          {"JPEG を埋め込んだビットマップには対応していません",
           "bitmaps holding an embedded JPEG image are not supported"}},
    Entry{MessageId::EmbeddedPng,
          Fault::Compression,
          {"PNG を埋め込んだビットマップには対応していません",
           "bitmaps holding an embedded PNG image are not supported"}},
    Entry{MessageId::UnknownCompression,
          Fault::Compression,
          {"対応していない圧縮形式です（{0}）", "compression {0} is not supported"}},
    Entry{MessageId::RleTopDown,
          Fault::Compression,
          {"RLE 圧縮の画像は上から下への並びにできません",
           "RLE compressed pictures cannot be stored top-down"}},
    Entry{MessageId::WidthNotPositive,
          Fault::Dimensions,
          {"画像の幅が不正です（{0}）", "the picture's width {0} is not above 0"}},
    Entry{MessageId::HeightZero,
          Fault::Dimensions,
          {"画像の高さが 0 です", "the picture's height is 0"}},
    Entry{MessageId::TooManyPixels,
          Fault::TooLarge,
          {"画像が大きすぎます（{0} × {1} 画素、上限は {2} 画素）",
           "the picture of {0} x {1} pixels is over the limit of {2} pixels"}},
    Entry{MessageId::PixelOffset,
          Fault::PixelOffset,
          {"画素データの位置が不正です（{0} バイト目、ヘッダーの途中）",
           "the pixel data offset {0} points into the headers"}},
    Entry{MessageId::NoPalette,
          Fault::Palette,
          {"パレットがありません", "the picture has no palette"}},
    Entry{MessageId::PaletteIndex,
          Fault::Palette,
          {"パレットにない色番号が使われています（番号 {0}、パレットは {1} 色）",
           "a pixel uses colour index {0}, past the palette of {1} colours"}},
    Entry{MessageId::RleCut,
          Fault::Rle,
          {"RLE 圧縮のデータが途中で切れています", "the RLE data stops early"}},
    Entry{MessageId::Allocation, Fault::Allocation, chromvale::texts::kNoPictureMemory},
    Entry{MessageId::StreamBehind, Fault::Io, kStreamRead},
    Entry{MessageId::CannotOpen,
          Fault::Open,
          {"ファイル「{0}」を開けません：{1}", "cannot open '{0}': {1}"}},
    Entry{MessageId::CannotRead,
          Fault::Io,
          {"ファイル「{0}」を読み込めません：{1}", "cannot read '{0}': {1}"}},
    Entry{MessageId::CannotSave, Fault::Io, kCannotSave},
    Entry{MessageId::SaveRefused, Fault::Open, kCannotSave},
    Entry{MessageId::EmptyPicture,
          Fault::EmptyPicture,
          {"空の画像は保存できません（ファイル「{0}」、幅または高さが 0 です）",
           "cannot save an empty picture to '{0}' (its width or height is 0)"}},
    Entry{MessageId::TooLargeForBmp,
          Fault::TooLarge,
          {"画像が大きすぎて BMP ファイルに保存できません（ファイル「{0}」）",
           "the picture is too large for a BMP file: '{0}'"}},
};
// Makes the build fail unless every MessageId up to TooLargeForBmp has its row at its own index.
static_assert(in_order(kMessages, MessageId::TooLargeForBmp));

// One row for each reason, in the order of Reason.
constexpr std::array kReasons = {
    ReasonEntry{Reason::NoSuchFile, {"ファイルが見つかりません", "no such file"}},
    ReasonEntry{Reason::NoFolderOnThePath,
                {"途中のフォルダーが見つかりません", "a folder on the path does not exist"}},
    ReasonEntry{Reason::IsAFolder,
                {"ファイルではなくフォルダーです", "it is a folder, not a file"}},
    ReasonEntry{Reason::PermissionDenied, {"アクセス権がありません", "permission denied"}},
    ReasonEntry{Reason::NameTooLong, {"ファイル名が長すぎます", "the name is too long"}},
    ReasonEntry{Reason::LinkLoop,
                {"シンボリックリンクが循環しています", "too many symbolic links"}},
    ReasonEntry{Reason::TooManyOpenFiles,
                {"開いているファイルが多すぎます", "too many open files"}},
    ReasonEntry{Reason::OutOfMemory, texts::kOutOfMemory},
    ReasonEntry{Reason::InputOutput, {"入出力エラーが発生しました", "input/output error"}},
    ReasonEntry{Reason::NoSpace, {"ディスクの空き容量が足りません", "no space left on the device"}},
    ReasonEntry{Reason::DiskFull, {"ディスクの空き容量が足りません", "the disk is full"}},
    ReasonEntry{Reason::NoReader,
                {"書き込み先の装置がないか、読み取る側がいません",
                 "no device, or nothing reading at the other end"}},
    ReasonEntry{Reason::ReadOnlyLocation, {"読み取り専用の場所です", "the location is read-only"}},
    ReasonEntry{Reason::NoFolderToSaveInto,
                {"保存先のフォルダーがありません", "the folder to save into does not exist"}},
    ReasonEntry{Reason::FolderInTheWay,
                {"同じ名前のフォルダーがあります", "a folder of that name is in the way"}},
    ReasonEntry{Reason::FileTooLarge, {"ファイルが大きすぎます", "the file is too large"}},
    ReasonEntry{Reason::ReadOnlyFile, {"読み取り専用のファイルです", "the file is read-only"}},
};
// The same check for kReasons, ending on ReadOnlyFile.
static_assert(in_order(kReasons, Reason::ReadOnlyFile));

// An error number without words of ours: its number and the system's text in Japanese,
// the system's text alone in English.
constexpr Text kSystemReason{"エラー番号 {0}、{1}", "{1}"};

// Indexes directly without a bounds check; the in_order assertion is what makes the index of an id
// land on that id's row.
const Entry& entry(MessageId id) {
  return kMessages[static_cast<std::size_t>(id)];
}

Text reason_text(Reason reason) {
  return kReasons[static_cast<std::size_t>(reason)].text;
}

}  // namespace

// file_io uses this to choose the fault of the error it throws. For example, SaveRefused gives
// Fault::Open, which kind_of turns into ErrorKind::Open.
Fault fault_of(MessageId id) {
  return entry(id).fault;
}

// The args fill the row's placeholders in order. PixelsShort with {"1200", "800"} reads "the pixel
// data needs 1200 bytes but only 800 are there".
Message message(MessageId id, std::initializer_list<std::string_view> args) {
  return chromvale::message(entry(id).text, args);
}

// Only these error numbers get words of our own. Any other yields nullopt, and file_message then
// falls back to the number and the system's text. EACCES and EPERM read alike, as do EMFILE and
// ENFILE.
std::optional<Reason> open_reason(int error) {
  switch (error) {
    case ENOENT:
      return Reason::NoSuchFile;
    case ENOTDIR:
      return Reason::NoFolderOnThePath;
    case EISDIR:
      return Reason::IsAFolder;
    case EACCES:
    case EPERM:
      return Reason::PermissionDenied;
    case ENAMETOOLONG:
      return Reason::NameTooLong;
    case ELOOP:
      return Reason::LinkLoop;
    case EMFILE:
    case ENFILE:
      return Reason::TooManyOpenFiles;
    case ENOMEM:
      return Reason::OutOfMemory;
    case EIO:
      return Reason::InputOutput;
    default:
      return std::nullopt;
  }
}

// The save-specific meanings are tried first, and anything else falls through to open_reason, so
// EACCES on a save still reads "permission denied". ENOENT and ENOTDIR mean a missing folder here,
// because a save creates its file with O_CREAT and does not need the target to exist.
std::optional<Reason> save_reason(int error) {
  switch (error) {
    case ENOSPC:
      return Reason::NoSpace;
    case EDQUOT:
      return Reason::DiskFull;
    case ENXIO:
      return Reason::NoReader;
    case EROFS:
      return Reason::ReadOnlyLocation;
    case ENOENT:
    case ENOTDIR:
      return Reason::NoFolderToSaveInto;
    case EISDIR:
      // write passes EISDIR itself when the target is a folder, so the message says a folder is in
      // the way.
      return Reason::FolderInTheWay;
    case EFBIG:
      return Reason::FileTooLarge;
    default:
      return open_reason(error);
  }
}

// Builds each language on its own, so the Japanese message carries the Japanese reason and the
// English one the English reason. CannotSave with ENOSPC gives "cannot save 'out.bmp': no space
// left on the device".
Message file_message(MessageId id, const std::filesystem::path& path, int error,
                     std::optional<Reason> reason) {
  // The path's name, converted by utf8 for both texts.
  const std::string name = utf8(path);
  // Without a Reason, kSystemReason makes the Japanese text give the error number and the system's
  // message, while the English text gives the system's message alone.
  const Message why =
      reason ? chromvale::message(reason_text(*reason))
             : chromvale::message(kSystemReason,
                                  {std::to_string(error), std::generic_category().message(error)});
  // This is the message's own row; the reason text was looked up separately.
  const Text text = entry(id).text;
  // {0} is the name and {1} the reason in that language; nothing else is passed, so these messages
  // use only two placeholders.
  return {fill(text.japanese, {name, why.japanese}), fill(text.english, {name, why.english})};
}

// FileSource::skip_to calls this with StreamBehind when a stream is asked for bytes it has already
// passed.
void fail_read(MessageId id, std::initializer_list<std::string_view> args) {
  throw ReadError(fault_of(id), message(id, args));
}

// checked_image_bytes calls this with EmptyPicture or TooLargeForBmp, giving the path as the one
// argument.
void fail_write(MessageId id, std::initializer_list<std::string_view> args) {
  throw WriteError(fault_of(id), message(id, args));
}

}  // namespace chromvale::bmp::detail
