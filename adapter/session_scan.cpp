#include "session_scan.h"

#include <spdlog/spdlog.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "tessel_api.h"

namespace {

/// The connection and peer each remembered slot held when it was seen open:
/// a slot that the stack gave to a new connection within one pass (a peer
/// taking over the slot of a silent one) is still a session that closed.
unsigned s_generation[kSessionSlots];
std::string s_peer[kSessionSlots];

}  // namespace

void ScanSessions(std::vector<int>* activeSessionsIndexes, bool aAdapterMode)
{
    for (int i = 0; i < kSessionSlots; ++i) {
        const SessionSlotView session = SessionSlot(i);
        const bool live = session.open;
        auto known = std::find(activeSessionsIndexes->begin(), activeSessionsIndexes->end(), i);
        if (known != activeSessionsIndexes->end()) {
            if (!live || session.generation != s_generation[i]) {
                activeSessionsIndexes->erase(known);
                if (aAdapterMode) {
                    const std::string& peer = s_peer[i];
                    spdlog::info("Closed connection: {}", peer);
                    printf("Closed connection: %s\n", peer.c_str());
                }
            }
        }
        else if (live && aAdapterMode) {
            activeSessionsIndexes->push_back(i);
            std::string peer = session.peer.AddrStr();
            s_generation[i] = session.generation;
            s_peer[i] = peer;
            spdlog::info("New connections over TCP: {}", peer);
            printf("New connections over TCP : %s\n", peer.c_str());
        }
    }
}
