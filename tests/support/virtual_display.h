// A virtual X display (Xvfb) for a real, visible window; stopped when the
// test ends. name() is empty when no display could be started.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace lumora::testing {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int number = 90 + getpid() % 400; number < 990 && name_.empty(); number += 7) {
      if (std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", number))) continue;
      std::string display = fmt::format(":{}", number);
      pid_ = fork();
      if (pid_ == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", number))) {
          name_ = display;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace lumora::testing
