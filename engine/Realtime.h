// Marks code that runs on the audio thread. Under clang's RealtimeSanitizer any
// allocation, lock or system call reached from such a function aborts the run.
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define OBRELLE_REALTIME [[clang::nonblocking]]
#endif
#endif
#ifndef OBRELLE_REALTIME
#define OBRELLE_REALTIME
#endif
