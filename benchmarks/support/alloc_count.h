// Heap allocations counted in a benchmark program: linking this counter
// replaces the global operator new and delete of the whole program (they
// count every new and pass on to malloc and free).

#pragma once

/// Allocations made through operator new since the program started.
long AllocationCount();
