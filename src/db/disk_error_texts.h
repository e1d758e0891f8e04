// What a full disk (SQLITE_FULL), a failing disk (SQLITE_IOERR and its
// extended codes), a database another process holds past the wait
// (SQLITE_BUSY, SQLITE_LOCKED), a read-only one (SQLITE_READONLY) and one
// that cannot be opened (SQLITE_CANTOPEN) and a damaged one (SQLITE_CORRUPT,
// SQLITE_NOTADB) say in place of SQLite's own
// message, for every command: the seller has to act on them, so they say
// what happened and what to do. A row that repeats a unique key says
// kDuplicateRowText where its failure is put into words (db_error_text);
// the failure itself keeps SQLite's message, which names the columns.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace lumora::db {

inline constexpr std::string_view kDiskFullText = "磁盘空间不足，数据未能保存；请清理磁盘空间后重试";
inline constexpr std::string_view kDiskIoErrorText =
    "读写磁盘失败，数据未能保存；请检查磁盘空间是否充足、磁盘是否正常后重试";

inline constexpr std::string_view kDatabaseBusyText =
    "数据正被本软件的另一个窗口或进程占用，本次操作未执行；请稍等片刻后重试";
inline constexpr std::string_view kDatabaseReadOnlyText =
    "数据文件只能读取、不能写入，数据未能保存；请检查应用数据目录的写入权限或磁盘是否只读";
inline constexpr std::string_view kDatabaseCannotOpenText =
    "无法打开数据文件；请检查应用数据目录是否存在、是否有读写权限";
inline constexpr std::string_view kDatabaseCorruptText =
    "数据文件已损坏，无法读取；请先备份应用数据目录，再联系技术支持恢复数据";
inline constexpr std::string_view kDuplicateRowText =
    "数据已存在，未能保存：已有一条相同的记录；请刷新后修改已有的那一条，或换一个不重复的编号";

// The cause one of the texts above opens with, without what it tells the
// seller to do ("磁盘空间不足" of kDiskFullText), for a message that says
// in its own words what happened to the seller's work; any other text
// whole.
inline std::string_view db_failure_cause(std::string_view text) {
  constexpr std::array kFixedTexts = {kDiskFullText,           kDiskIoErrorText,        kDatabaseBusyText,
                                      kDatabaseReadOnlyText,   kDatabaseCannotOpenText, kDatabaseCorruptText,
                                      kDuplicateRowText};
  for (const std::string_view fixed : kFixedTexts) {
    if (text != fixed) continue;
    const std::size_t end = std::min(text.find("，"), text.find("；"));
    return text.substr(0, end);
  }
  return text;
}

// Whether `text` is one of the texts above that say the database could not
// store or read at all (a full or failing disk, a lock held past the wait, a
// read-only, unopenable or damaged file): not a duplicate row, which is the
// data's own business.
inline bool is_storage_failure_text(std::string_view text) {
  constexpr std::array kStorageTexts = {kDiskFullText,         kDiskIoErrorText,        kDatabaseBusyText,
                                        kDatabaseReadOnlyText, kDatabaseCannotOpenText, kDatabaseCorruptText};
  return std::ranges::find(kStorageTexts, text) != kStorageTexts.end();
}

}  // namespace lumora::db
