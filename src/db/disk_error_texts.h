// What a full disk (SQLITE_FULL) and a failing disk (SQLITE_IOERR and its
// extended codes) say in place of SQLite's own message, for every command:
// the seller has to act on them, so they say what happened and what to do.
#pragma once

#include <string_view>

namespace lumora::db {

inline constexpr std::string_view kDiskFullText = "磁盘空间不足，数据未能保存；请清理磁盘空间后重试";
inline constexpr std::string_view kDiskIoErrorText =
    "读写磁盘失败，数据未能保存；请检查磁盘空间是否充足、磁盘是否正常后重试";

}  // namespace lumora::db
