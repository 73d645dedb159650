#ifndef TESSEL_SERVER_TESSEL_HOOKS_H_
#define TESSEL_SERVER_TESSEL_HOOKS_H_

/// What the program's hook file needs beyond tessel_api.h: the classes the
/// hooks pass, complete (an assembly's id and data, a connection's paths and
/// ids). Only the files that implement hooks or build assemblies include it.

#include "cipassembly.h"
#include "cipconnection.h"
#include "tessel_api.h"

#endif  // TESSEL_SERVER_TESSEL_HOOKS_H_
