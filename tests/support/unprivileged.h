// Runs a piece of a test as an ordinary user. File permissions do not bind
// the super-user, so a test of "this folder cannot be changed" run as root
// hands the tree to the unprivileged user "nobody" and runs the piece in a
// child process under that user; as any other user it runs in place.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace lumora::testing {

inline constexpr uid_t kNobody = 65534;

// Gives every entry under `tree` (and `tree` itself) to `owner`; links are
// changed themselves, never followed.
inline void change_tree_owner(const std::filesystem::path& tree, uid_t owner) {
  std::error_code ignored;
  ::lchown(tree.c_str(), owner, owner);
  for (auto it = std::filesystem::recursive_directory_iterator(
           tree, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    ::lchown(it->path().c_str(), owner, owner);
  }
}

// Runs `piece` as an unprivileged user with `tree` owned by that user while
// it runs; true when it ran to its end without throwing. The piece must not
// use gtest assertions (it may run in a child): it throws to say "no".
inline bool run_unprivileged(const std::filesystem::path& tree, const std::function<void()>& piece) {
  if (::geteuid() != 0) {
    try {
      piece();
    } catch (...) {
      return false;
    }
    return true;
  }
  change_tree_owner(tree, kNobody);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    try {
      piece();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  change_tree_owner(tree, 0);
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lumora::testing
