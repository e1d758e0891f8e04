/*
 * Turns errno values, std::error_code values and getaddrinfo codes into text. errno_text asks
 * seller_text first: a hit sends the system's own wording to the log and returns the Chinese text,
 * while an empty answer makes it return the system's wording and log nothing. error_code_text
 * passes errno-valued errors into that same path. host_lookup_text has its own table because EAI_*
 * codes are numbered apart from errno.
 */
#include "common/system_error.h"

#include <netdb.h>

#include <cerrno>
#include <string_view>

#include "common/system_log.h"

namespace lumora {
namespace {

// What happened and what to do, for the numbers a seller meets.
std::string_view seller_text(int error_number) {
  switch (error_number) {
    case ENOENT: return "文件或文件夹不存在，请检查它是否已被移动或删除";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足，请清理磁盘空间后重试";
    case EACCES:
    case EPERM: return "没有访问权限，请检查文件或文件夹的权限后重试";
    case ENAMETOOLONG: return "文件名或路径太长，请换一个更短的名称或位置";
    case EROFS: return "磁盘是只读的，无法写入，请换一个可以写入的位置";
    case EBUSY:
    case ETXTBSY: return "文件正被其他程序占用，请关闭占用它的程序后重试";
    case ENOTDIR: return "路径中有一项不是文件夹，请检查路径";
    case EISDIR: return "这是一个文件夹，不是文件";
    case EEXIST: return "同名文件已存在";
    case EIO: return "读写磁盘失败，请检查磁盘是否正常后重试";
    case EFBIG: return "文件太大，超过了系统允许的大小";
    case ELOOP: return "路径中的链接层数过多或指向自身，请检查路径";
    case ENOEXEC: return "文件不是可以运行的程序，可能已损坏，请重新安装后重试";
    case EAGAIN:
    case ENOMEM: return "系统资源暂时不足，请关闭一些程序后重试";
    case ECONNREFUSED: return "对方拒绝了连接，服务可能没有运行，请检查网址和端口是否正确";
    case ENETUNREACH: return "网络不可达，请检查网络连接后重试";
    case EHOSTUNREACH: return "无法到达对方主机，请检查网络连接和网址后重试";
    case ETIMEDOUT: return "连接超时，请检查网络连接后重试";
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return "连接被对方中断，请稍后重试";
    // The empty view tells errno_text that there is no wording here, so a case above must not
    // return an empty text.
    default: return {};
  }
}

}  // namespace

std::string host_lookup_text(int lookup_code) {
  switch (lookup_code) {
    case EAI_AGAIN: return "暂时无法解析网址中的主机名；请检查网络连接后重试";
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "网址中的主机名不存在；请检查网址是否正确";
    case EAI_MEMORY: return "内存不足，无法解析网址中的主机名；请关闭其他程序后重试";
    default: return "无法解析网址中的主机名；请检查网址和网络连接后重试";
  }
}

std::string system_errno_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

std::string errno_text(int error_number) {
  const std::string_view text = seller_text(error_number);
  if (text.empty()) return system_errno_text(error_number);
  // The returned text no longer holds the system's words, so they are logged first.
  log_system_text("the system", system_errno_text(error_number));
  return std::string(text);
}

std::string error_code_text(const std::error_code& error) {
  // Both categories carry errno values on POSIX; another category may use the same number for
  // something else.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return errno_text(error.value());
  }
  return error.message();
}

}  // namespace lumora
