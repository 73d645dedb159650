/*
 * Holds the assembly buffers as plain global arrays and registers assembly instances over them, so
 * tests can read and write the data directly.
 */
#include "app_assemblies.h"

#include "cipassembly.h"
#include "tessel_api.h"

uint8_t g_assembly_data064[480];
uint8_t g_assembly_data096[4];
uint8_t g_assembly_data097[4];
uint8_t g_assembly_data09A[4];

bool CreateApplicationAssemblies()
{
    // The chain stops at the first failure, and instances created before it remain. Instance 153
    // has an empty buffer and so carries no data.
    return CreateAssemblyInstance(100, ByteBuf(g_assembly_data064, sizeof g_assembly_data064)) &&
           CreateAssemblyInstance(150, ByteBuf(g_assembly_data096, sizeof g_assembly_data096)) &&
           CreateAssemblyInstance(151, ByteBuf(g_assembly_data097, sizeof g_assembly_data097)) &&
           CreateAssemblyInstance(152, ByteBuf(g_assembly_data096, sizeof g_assembly_data096)) &&
           CreateAssemblyInstance(153, ByteBuf()) &&
           CreateAssemblyInstance(154, ByteBuf(g_assembly_data09A, sizeof g_assembly_data09A));
}

void FillInputImage()
{
    // Values wrap at 256: byte 36 holds 255 and byte 37 holds 262 - 256 = 6.
    for (size_t i = 0; i < sizeof g_assembly_data064; ++i)
        g_assembly_data064[i] = uint8_t(i * 7 + 3);
}
