#pragma once
// The Machine's own accessors, which its services, devices and host pieces use, are public to
// the machine's layers, the test rigs and the tests, and private to every other includer: a
// program that reaches past the PC's surface does not compile. The targets that may use them
// are built with NATTERBY_MACHINE_INTERNALS (machine/CMakeLists.txt, testing/CMakeLists.txt).
// The access is a macro, not a preprocessor branch in the class, so that clang-format still
// sees the class (.clang-format names it among the statement macros).

#if defined(NATTERBY_MACHINE_INTERNALS)
#define MACHINE_OWN_ACCESS public:
#else
#define MACHINE_OWN_ACCESS private:
#endif
