// The replacements of the global operator new and delete are in the same
// object file as AllocationCount(), so that a program gets them exactly when
// it uses the counter.

#include "alloc_count.h"

#include <stdlib.h>

#include <atomic>
#include <new>

static std::atomic<long> s_allocations{0};

long AllocationCount()
{
    return s_allocations.load(std::memory_order_relaxed);
}

// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t aSize)
{
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(aSize ? aSize : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t aSize)
{
    return operator new(aSize);
}
void operator delete(void* aPtr) noexcept
{
    free(aPtr);
}
void operator delete[](void* aPtr) noexcept
{
    free(aPtr);
}
void operator delete(void* aPtr, size_t) noexcept
{
    free(aPtr);
}
void operator delete[](void* aPtr, size_t) noexcept
{
    free(aPtr);
}
