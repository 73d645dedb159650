// The adapter's assemblies: their buffers and their creation. The hooks the
// stack calls, ApplicationInitialization among them, are in
// application_hooks.cpp; this file needs nothing but the stack, so that the
// device-object tests build it as it is.

#include "assemblies.h"

#include "tessel_api.h"

uint8_t g_assembly_data064[480];
uint8_t g_assembly_data096[4];
uint8_t g_assembly_data097[4];
uint8_t g_assembly_data09A[4];

bool CreateApplicationAssemblies()
{
    // All six are attempted; any that cannot be created fails the start-up.
    bool ok = true;
    ok &= CreateAssemblyInstance(100, ByteBuf(g_assembly_data064, sizeof g_assembly_data064)) != nullptr;
    ok &= CreateAssemblyInstance(150, ByteBuf(g_assembly_data096, sizeof g_assembly_data096)) != nullptr;
    ok &= CreateAssemblyInstance(151, ByteBuf(g_assembly_data097, sizeof g_assembly_data097)) != nullptr;
    ok &= CreateAssemblyInstance(152, ByteBuf(g_assembly_data096, sizeof g_assembly_data096)) != nullptr;
    ok &= CreateAssemblyInstance(153, ByteBuf()) != nullptr;
    ok &= CreateAssemblyInstance(154, ByteBuf(g_assembly_data09A, sizeof g_assembly_data09A)) != nullptr;
    return ok;
}
