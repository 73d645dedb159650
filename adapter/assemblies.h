#ifndef ADAPTER_ASSEMBLIES_H_
#define ADAPTER_ASSEMBLIES_H_

/// The adapter application's assembly data. The stack reads and writes these
/// buffers in place; they start zeroed.

#include <stdint.h>

/// Input assembly 100: the sensor image.
extern uint8_t g_assembly_data064[480];
/// Assemblies 150 and 152 (one buffer shared by both).
extern uint8_t g_assembly_data096[4];
/// Assembly 151.
extern uint8_t g_assembly_data097[4];
/// Assembly 154.
extern uint8_t g_assembly_data09A[4];

/// Creates the adapter's six assemblies (100 input, 150 to 154) over these
/// buffers; false if any of them could not be created (all are attempted).
/// ApplicationInitialization does this at start-up.
bool CreateApplicationAssemblies();

#endif  // ADAPTER_ASSEMBLIES_H_
