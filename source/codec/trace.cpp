#include "trace.h"

int g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
