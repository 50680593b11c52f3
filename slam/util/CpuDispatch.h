// Hot kernels built in two versions, one for processors with AVX2 and one
// for plain x86-64, the version to run chosen once when the library loads.
//
// The build targets plain x86-64; AVX2 brings more registers' worth of
// three-operand instructions but no fused multiply-add (that is a separate
// extension, and the build contracts none), so both versions compute the
// same values to the bit.
//
// A cloned function calls the clones of the same file directly; a call from
// another file goes through the loader's choice. The steps of a cloned
// kernel are marked VELAN_KERNEL_STEP so that each version inlines its own
// copy rather than calling the plain one.
#pragma once

// The loader runs the choice before a sanitizer's runtime has started, which
// a thread-sanitized program does not survive, so sanitizer builds keep the
// plain version: they test it, and the release build tests the AVX2 one on
// processors that have it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VELAN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELAN_AVX2_CLONES
#endif

#if defined(__GNUC__)
#define VELAN_KERNEL_STEP __attribute__((always_inline)) inline
#else
#define VELAN_KERNEL_STEP inline
#endif
