/*
 * Checks a target, then passes it to an opener that either starts a detached process or records
 * the request. The checks sit in free functions in front of launch(), which itself takes any text,
 * so callers must go through them. The recording opener guards its list and its planned failure
 * with one mutex.
 */
#include "platform/desktop_opener.h"

#include <system_error>
#include <utility>

#include "platform/child_process.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

}  // namespace

XdgOpener::XdgOpener(std::string program, std::optional<std::string> search_path)
    : program_(std::move(program)), search_path_(std::move(search_path)) {}

Status XdgOpener::launch(std::string_view target) {
  auto program_path = locate_program(program_, search_path_);
  if (!program_path) return fail(std::string(kOpenerMissing));
  // Detached: the viewer lives on after this process ends, and the
  // intermediate child is reaped at once, so no zombie is left.
  ChildLaunch launch;
  launch.program_path = std::move(*program_path);
  // argv[0] keeps the configured name, while the path found above is what gets executed.
  launch.arguments = {program_, std::string(target)};
  launch.detached = true;
  auto started = ChildProcess::start(launch);
  if (!started) return fail(std::string(kOpenerNotStarted) + started.error());
  return {};
}

Status RecordingOpener::launch(std::string_view target) {
  std::lock_guard lock(mutex_);
  // A planned failure stays until fail_with() clears it, and a target refused this way is not
  // recorded.
  if (failure_) return fail(*failure_);
  launched_.emplace_back(target);
  return {};
}

void RecordingOpener::fail_with(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::vector<std::string> RecordingOpener::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

bool is_web_address(std::string_view address) {
  auto starts_with_folded = [&](std::string_view prefix) {
    if (address.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  std::string_view rest;
  if (starts_with_folded("https://")) rest = address.substr(8);
  else if (starts_with_folded("http://")) rest = address.substr(7);
  else return false;
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return false;
  // Unsigned, so that UTF-8 bytes above 0x7f do not turn negative and count as control characters.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

Status open_web_address(DesktopOpener& opener, std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(kNotAWebAddress));
  return opener.launch(address);
}

Status open_local_file(DesktopOpener& opener, const fs::path& file) {
  std::error_code error;
  // With the error_code overload, a failed lookup yields false instead of throwing.
  if (!file.is_absolute() || !fs::is_regular_file(file, error)) return fail(std::string(kNotAnOpenableFile));
  return opener.launch(file.string());
}

}  // namespace lumora::platform
