// SPDX-License-Identifier: MIT
// The batch library's own texts; those that other folders say too live in pixels/.
#pragma once

#include "chromvale/message.h"

namespace chromvale::batch::texts {

// Each Text holds the Japanese wording first and the English second; {0} and {1} are filled in
// order from the list passed to message().
inline constexpr Text kCannotList{"フォルダーの中を一覧できません：{0}",
                                  "cannot list the folder: {0}"};
// A fixed text with no blanks, for masks and label pictures whose samples are not 8-bit.
inline constexpr Text kScaledLevels{
    "マスクとラベル画像は 8 ビットの値で読みます。この画像の値は 8 ビットではないので、"
    "8 ビットで保存し直してください",
    "masks and label pictures are read as 8-bit levels, and this picture's samples are not "
    "8-bit; save it with 8-bit levels"};
// {0} takes the text of an error that fits no other message.
inline constexpr Text kUnexpected{"予期しないエラー：{0}", "unexpected error: {0}"};
inline constexpr Text kCannotWriteReport{"レポートを書き込めません：{0}",
                                         "cannot write the report: {0}"};
// A row's text, the same whatever face measured it: it names no face's option.
inline constexpr Text kNeedsTooMuch{
    "この画像を読むには {0} のメモリーが要り、読み込み中の画像に許す上限の {1} を超えます",
    "reading this picture needs {0} of memory, more than the limit of {1} for the pictures "
    "being read"};
// The texts from here to kHostEnded tell how the process reading a picture ended; {0} gives the
// detail where there is one.
inline constexpr Text kCrashed{"デコーダーが異常終了しました（{0}）", "the decoder crashed ({0})"};
inline constexpr Text kWorkerEnded{"画像を読むプロセスが終了しました（終了状態 {0}）",
                                   "the process reading the picture ended (exit status {0})"};
inline constexpr Text kEndedFromOutside{
    "画像を読むプロセスが外から終了させられました（{0}）",
    "the process reading the picture was ended from outside ({0})"};
inline constexpr Text kKilled{
    "画像を読むプロセスが強制終了されました（SIGKILL。メモリーが尽きたときにはカーネルも送ります）",
    "the process reading the picture was killed (SIGKILL, which the kernel also sends when "
    "memory runs out)"};
inline constexpr Text kHostEnded{
    "画像を読むプロセスが、それを起動したプロセスとともに終了しました（{0}）",
    "the process reading the picture ended with the process that started it ({0})"};
inline constexpr Text kEndedUnknown{"画像を読むプロセスが終了しましたが、終わり方は分かりません",
                                    "the process reading the picture ended, and how is not known"};
// {0} is the time limit in seconds.
inline constexpr Text kTimedOut{"{0} 秒以内に読み終わらなかったので打ち切りました",
                                "not finished within {0} s, so it was ended"};
inline constexpr Text kNoWorker{"画像を読むプロセスを起動できません：{0}",
                                "cannot start a process to read the pictures: {0}"};
// The table sinks fill {0} with the strerror text of errno, or "?" when errno is 0.
inline constexpr Text kCannotWriteTable{"表を書き込めません：{0}", "cannot write the table: {0}"};
// {0} is the name given to --out, which has none of the listed endings.
inline constexpr Text kOutName{
    "--out には .csv、.jsonl、.json、.gpkg、.geojson のファイルを指定します（「{0}」は使えません）",
    "--out must name a .csv, .jsonl, .json, .gpkg or .geojson file, not '{0}'"};
// A fixed text: only the three text table forms can be resumed.
inline constexpr Text kCannotResumeKind{
    "--resume で続けられるのは .csv、.jsonl、.json の表です（GeoPackage と GeoJSON "
    "は最後にまとめて書きます）",
    "--resume goes on with a .csv, .jsonl or .json table (a GeoPackage or GeoJSON is written "
    "whole at the end)"};
// {0} is the table and {1} its record, here absent.
inline constexpr Text kNoRecord{
    "{0} の記録 {1} がないので、どの実行の表か分かりません。--resume なしで作り直してください",
    "{0} has no record {1}, so which run wrote it is unknown; make it again without --resume"};
// Same blanks as kNoRecord, for a record that is present but cut short or damaged.
inline constexpr Text kDamagedRecord{
    "{0} の記録 {1} が途中で切れているか壊れているので、どの実行の表か分かりません。--resume "
    "なしで作り直してください",
    "{0} has a record {1} that is cut short or damaged, so which run wrote it is unknown; make "
    "it again without --resume"};
// {0} is the table, {1} what differs between the runs.
inline constexpr Text kOtherRun{
    "{0} は別の実行で書かれた表です（{1} が異なります）。--resume は同じ指定でしか続けられません",
    "{0} was written by another run (different {1}); --resume goes on only with the same "
    "options"};
// {0} is the table another run is writing.
inline constexpr Text kOutInUse{
    "{0} には別の実行が書き込んでいます。それが終わるのを待つか、別の --out を指定してください",
    "{0} is being written by another run: wait for it to end, or give another --out"};
// {0} is the --out file and {1} the input it coincides with.
inline constexpr Text kOutIsInput{
    "--out の {0} はこの実行が読むファイル（{1}）です。上書きしないよう、別のファイルを指定して"
    "ください",
    "--out {0} is a file this run reads ({1}), which it would overwrite: give another file"};
// {0} is the file's path and {1} the reason, from a filesystem error's message or from strerror.
inline constexpr Text kCannotOpenOut{"{0} を書き込み用に開けません：{1}",
                                     "cannot open {0} for writing: {1}"};
// A fixed text for writing features back without a --regions file of a named kind.
inline constexpr Text kOutNeedsRegions{
    "--out で地物を書き出すには、--regions に GeoJSON、GeoPackage、シェープファイルを指定します",
    "--out writes features back: give --regions a GeoJSON, GeoPackage or shapefile"};

}  // namespace chromvale::batch::texts
