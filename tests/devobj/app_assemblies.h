#ifndef TESTS_DEVOBJ_APP_ASSEMBLIES_H_
#define TESTS_DEVOBJ_APP_ASSEMBLIES_H_

// The adapter's six assemblies over buffers of the same names and sizes as
// the application's, for the device-object tests and their stack server.

#include <stdint.h>

/// The application's assembly buffers.
extern uint8_t g_assembly_data064[480];
extern uint8_t g_assembly_data096[4];
extern uint8_t g_assembly_data097[4];
extern uint8_t g_assembly_data09A[4];

/// Creates the six assemblies as the application does; false if one failed.
bool CreateApplicationAssemblies();

/// A recognisable input image: byte i of assembly 100 holds i * 7 + 3.
void FillInputImage();

#endif  // TESTS_DEVOBJ_APP_ASSEMBLIES_H_
