/*
 * Registers the program to start with the desktop session by keeping one desktop entry in an
 * autostart folder. Writing escapes the executable path into an Exec line and swaps the whole
 * entry in by rename; reading parses the entry and undoes the escaping, so the path comes back in
 * the form autostart_command_for gives and the two can be compared. MemoryAutostart offers the
 * same operations on a mutex-guarded string, with switches to imitate failures. Errors are a fixed
 * text followed by a code, which is 0 when no system call failed.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/system_error.h"
#include "platform/durable_file.h"
#include "platform/paths.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeletedSuffix = " (deleted)";
// Characters that keep their special meaning inside a quoted Exec argument.
constexpr std::string_view kQuotedSpecials = "\"`$\\";

std::string coded(std::string_view prefix, int code) { return fmt::format("{}: {}", prefix, code); }

// Reads the whole file; on failure the errno value.
Result<std::string, int> read_all(int fd) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// A carriage return is dropped only at the end, so entries with CRLF line ends parse like the
// others.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The keys of the [Desktop Entry] group that decide what the session runs.
struct EntryKeys {
  std::optional<std::string> exec;
  bool skipped = false;  // Hidden=true or X-GNOME-Autostart-enabled=false
};

EntryKeys parse_entry(std::string_view content) {
  EntryKeys keys;
  bool in_main_group = false;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = trim_blanks(content.substr(0, end));
    // Without a final newline the last line takes all that is left, which ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches this off, so an Exec line in a later group is not taken
      // for the program's command.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Splits at the first "=" only, so a command may contain further ones.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    // The first Exec line wins. An empty one still counts as present, and read() then reports it
    // as an error.
    if (key == "Exec" && !keys.exec) keys.exec = std::string(value);
    if (key == "Hidden" && value == "true") keys.skipped = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") keys.skipped = true;
  }
  return keys;
}

std::string entry_text(const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      kProductName, desktop_exec_value(executable));
}

// Temporary file beside the entry, flushed, then renamed over it; on failure
// the errno value and no temporary file is left.
Result<void, int> replace_entry(const fs::path& target, std::string_view bytes) {
  std::string temp = target.string() + ".tmp-XXXXXX";
  // mkostemp writes the chosen name over the X's in `temp`, which the rename and unlink below
  // depend on. Being in the target's folder keeps both names on one file system, as rename
  // requires.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  int error = 0;
  // mkostemp creates the file readable by its owner only, hence the fchmod. The chain stops at the
  // first failure, so errno is read before a later step can change it. The flush comes before the
  // rename so that a crash does not leave the entry's name on unwritten content.
  if (::fchmod(fd, 0644) != 0 || !write_all_bytes(fd, bytes) || ::fsync(fd) != 0) error = errno;
  // The descriptor is closed whatever happened before, but an earlier error is kept as the one
  // reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  sync_folder(target.parent_path());
  return {};
}

}  // namespace

std::string autostart_command_for(const fs::path& executable) {
  return fmt::format("\"{}\" {}", executable.string(), kBackgroundArgument);
}

Result<fs::path> current_executable_path() {
  std::error_code error;
  // Only the link's text is read; resolving it would fail for a program file that has been
  // replaced.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error_code_text(error));
  // The kernel marks a program file that was replaced while it runs (an
  // update); the program is meant to start from its path next time.
  std::string text = executable.string();
  if (text.ends_with(kDeletedSuffix)) {
    text.resize(text.size() - kDeletedSuffix.size());
    executable = fs::path(std::move(text));
  }
  return executable;
}

// Escapes twice, in a fixed order. The path /a$b becomes "/a\$b" by quoting, then "/a\\$b" at the
// string level, which doubles the backslash that quoting added. unescape_desktop_exec has to
// mirror any change here.
std::string desktop_exec_value(const fs::path& executable) {
  // Quoting level: the path is one quoted argument; "%" is doubled so the
  // session does not read a field code.
  std::string command = "\"";
  for (char c : executable.string()) {
    if (kQuotedSpecials.find(c) != std::string_view::npos) {
      command += '\\';
      command += c;
    } else if (c == '%') {
      command += "%%";
    } else {
      command += c;
    }
  }
  command += "\" ";
  command += kBackgroundArgument;

  // String level, applied on top of the quoting.
  std::string value;
  for (char c : command) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// Undoes the two levels in reverse: the first loop strips the string escapes, the second the
// quoting. "/a\\$b" becomes "/a\$b" and then "/a$b", with the surrounding quotes kept.
std::string unescape_desktop_exec(std::string_view exec_value) {
  std::string command;
  for (std::size_t i = 0; i < exec_value.size(); ++i) {
    const char c = exec_value[i];
    // A lone backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == exec_value.size()) {
      command += c;
      continue;
    }
    switch (exec_value[i + 1]) {
      case 's': command += ' '; break;
      case 'n': command += '\n'; break;
      case 't': command += '\t'; break;
      case 'r': command += '\r'; break;
      case '\\': command += '\\'; break;
      // The continue skips the extra step below, so the character after the backslash is read
      // again on its own.
      default: command += c; continue;  // not an escape: keep the backslash
    }
    ++i;
  }

  std::string plain;
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    const bool has_next = i + 1 < command.size();
    if (c == '"') {
      quoted = !quoted;
      plain += c;
    } else if (c == '\\' && quoted && has_next && kQuotedSpecials.find(command[i + 1]) != std::string_view::npos) {
      // Taking the escaped character here keeps an escaped quote from toggling `quoted`. Outside
      // quotes the backslash stays in the text.
      plain += command[++i];
    } else if (c == '%' && has_next && command[i + 1] == '%') {
      plain += '%';
      ++i;
    } else {
      plain += c;
    }
  }
  return plain;
}

// ---- DesktopEntryAutostart ---------------------------------------------------

DesktopEntryAutostart::DesktopEntryAutostart(fs::path autostart_dir)
    : autostart_dir_(std::move(autostart_dir)),
      entry_path_(autostart_dir_ / (std::string(kAutostartValueName) + ".desktop")) {}

// An empty optional means the session starts nothing: the entry is missing or switched off by its
// keys. An entry that is active but has no command is an error instead.
Result<std::optional<std::string>> DesktopEntryAutostart::read() {
  const int fd = ::open(entry_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // ENOTDIR means a parent in the path is not a folder, so the entry cannot exist either.
    if (error == ENOENT || error == ENOTDIR) return std::optional<std::string>();
    return fail(coded(kAutostartFolderUnreadable, error));
  }
  auto content = read_all(fd);
  ::close(fd);
  if (!content) return fail(coded(kAutostartCommandUnreadable, content.error()));

  EntryKeys keys = parse_entry(*content);
  if (keys.skipped) return std::optional<std::string>();
  if (!keys.exec || keys.exec->empty()) return fail(coded(kAutostartCommandUnreadable, 0));
  return std::optional<std::string>(unescape_desktop_exec(*keys.exec));
}

// lstat does not follow links, so a dangling link counts as existing. So does an entry that is
// switched off, for which read() returns nothing.
bool DesktopEntryAutostart::exists() {
  struct stat info {};
  return ::lstat(entry_path_.c_str(), &info) == 0;
}

Status DesktopEntryAutostart::write(const fs::path& executable) {
  std::error_code error;
  fs::create_directories(autostart_dir_, error);
  if (error) return fail(coded(kAutostartFolderNotCreated, error.value()));
  auto replaced = replace_entry(entry_path_, entry_text(executable));
  if (!replaced) return fail(coded(kAutostartCommandNotSaved, replaced.error()));
  return {};
}

// Removing an entry that is already gone succeeds, so the call can be repeated.
Status DesktopEntryAutostart::remove() {
  if (::unlink(entry_path_.c_str()) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    return fail(coded(kAutostartNotRemoved, error));
  }
  sync_folder(autostart_dir_);
  return {};
}

// ---- MemoryAutostart --------------------------------------------------------

Result<std::optional<std::string>> MemoryAutostart::read() {
  std::lock_guard lock(mutex_);
  if (fail_reads_) return fail(coded(kAutostartCommandUnreadable, EIO));
  // Imitates an active entry whose Exec value is empty.
  if (stored_ && stored_->empty()) return fail(coded(kAutostartCommandUnreadable, 0));
  return stored_;
}

bool MemoryAutostart::exists() {
  std::lock_guard lock(mutex_);
  return stored_.has_value();
}

Status MemoryAutostart::write(const fs::path& executable) {
  std::lock_guard lock(mutex_);
  // Stored in plain form, without the escaping, just as the desktop entry's path reads back.
  stored_ = autostart_command_for(executable);
  ++writes_;
  return {};
}

Status MemoryAutostart::remove() {
  std::lock_guard lock(mutex_);
  stored_.reset();
  return {};
}

// Sets the command directly, bypassing the write count; an empty string makes read() fail, while
// none stands for no entry.
void MemoryAutostart::set_stored(std::optional<std::string> command) {
  std::lock_guard lock(mutex_);
  stored_ = std::move(command);
}

// Affects read() alone: exists(), stored() and the changing calls go on working.
void MemoryAutostart::fail_reads(bool failing) {
  std::lock_guard lock(mutex_);
  fail_reads_ = failing;
}

// Gives the raw value even where read() would report an error.
std::optional<std::string> MemoryAutostart::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

int MemoryAutostart::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace lumora::platform
