/*
 * Two pipes link parent and child: one byte reports taken or refused, and closing the other tells
 * the child to let go.
 */
#include "support/forked_holder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora::testing {

ForkedHolder::ForkedHolder(const Hold& hold) {
  int taken[2];
  int release[2];
  if (pipe(taken) != 0 || pipe(release) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(taken[0]);
    // Were this copy left open, the child's read would never see the end of the pipe.
    close(release[1]);
    const bool kept = hold([&] {
      const char yes = 'y';
      (void)!write(taken[1], &yes, 1);
      char ignored = 0;
      (void)!read(release[0], &ignored, 1);
    });
    if (!kept) {
      const char no = 'n';
      (void)!write(taken[1], &no, 1);
    }
    _exit(0);
  }
  // Lets the read below end if the child dies without reporting.
  close(taken[1]);
  close(release[0]);
  release_ = release[1];
  char byte = 0;
  held_ = read(taken[0], &byte, 1) == 1 && byte == 'y';
  close(taken[0]);
}

ForkedHolder::~ForkedHolder() { end(); }

void ForkedHolder::end() {
  // Close before waiting, or both processes wait forever.
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) (void)waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace lumora::testing
