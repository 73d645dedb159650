/*
 * Tallies Forward Open answers: grants in one counter, refusals in a table with one entry per
 * status pair.
 */
#include "stackcounters.h"

StackCounters g_stack_counters;

void StackCounters::CountForwardOpen(uint8_t aGeneral, uint16_t aExtended)
{
    if (aGeneral == 0) {
        ++forward_opens_granted;
        return;
    }
    for (int i = 0; i < refusal_kinds; ++i) {
        if (refusals[i].general == aGeneral && refusals[i].extended == aExtended) {
            ++refusals[i].count;
            return;
        }
    }
    // A full table keeps its entries; a new pair is only totalled.
    if (refusal_kinds == kRefusalKinds) {
        ++refusals_of_other_kinds;
        return;
    }
    refusals[refusal_kinds++] = {aGeneral, aExtended, 1};
}
