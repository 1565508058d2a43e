// Invariant checks for the fuzz targets. A broken invariant prints what broke
// and traps, so that libFuzzer keeps the input as a crash and a plain replay
// run stops on it as well.
#pragma once

#include <cstdio>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "fuzz invariant broken: %s (%s:%d)\n", #cond, __FILE__,           \
                         __LINE__);                                                                \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (0)
