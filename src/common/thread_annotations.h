// Lock annotations that clang's -Wthread-safety checks: which mutex guards a
// member, which functions need a mutex held, which take or give one back.
// Under g++ they are empty, so they cost nothing and change nothing; the
// thread-safety test compiles the annotated files with clang to check them.
//
// Thread-safety: declarations only.
#pragma once

#if defined(__clang__)
#define LUMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMORA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex").
#define CAPABILITY(x) LUMORA_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY LUMORA_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with `x` held.
#define GUARDED_BY(x) LUMORA_THREAD_ANNOTATION(guarded_by(x))
// What the pointer member points at is used only with `x` held.
#define PT_GUARDED_BY(x) LUMORA_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the locks.
#define REQUIRES(...) LUMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller does not hold the locks (the function takes them).
#define EXCLUDES(...) LUMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the locks and returns with them held.
#define ACQUIRE(...) LUMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives back locks the caller held.
#define RELEASE(...) LUMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function states that the caller holds the lock; for a body the
// analysis sees as a function of its own though it runs under its caller's
// lock (a lambda handed to a helper that calls it at once).
#define ASSERT_CAPABILITY(x) LUMORA_THREAD_ANNOTATION(assert_capability(x))
// The function returns the lock it names.
#define RETURN_CAPABILITY(x) LUMORA_THREAD_ANNOTATION(lock_returned(x))
// The function is not checked: for the few bodies the analysis cannot follow
// (a lock handed to a condition variable), each with its reason beside it.
#define NO_THREAD_SAFETY_ANALYSIS LUMORA_THREAD_ANNOTATION(no_thread_safety_analysis)
