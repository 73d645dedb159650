#ifndef TESTS_SUPPORT_STACK_INPUT_IMAGE_H_
#define TESTS_SUPPORT_STACK_INPUT_IMAGE_H_

// The application's assembly buffers (assemblies.h) with an input
// image that a test can recognise, for the suites that run the stack in the
// test process with the application's own assemblies.

#include <stddef.h>
#include <stdint.h>

#include "assemblies.h"

/// Byte i of assembly 100 holds i * 7 + 3.
inline void FillInputImage()
{
    for (size_t i = 0; i < sizeof g_assembly_data064; ++i)
        g_assembly_data064[i] = uint8_t(i * 7 + 3);
}

#endif  // TESTS_SUPPORT_STACK_INPUT_IMAGE_H_
