#include "session_scan.h"

#include <spdlog/spdlog.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "encap.h"

namespace {

/// The connection and peer each remembered slot held when it was seen open:
/// a slot that the stack gave to a new connection within one pass (a peer
/// taking over the slot of a silent one) is still a session that closed.
unsigned s_generation[TESSEL_NUMBER_OF_SUPPORTED_SESSIONS];
std::string s_peer[TESSEL_NUMBER_OF_SUPPORTED_SESSIONS];

}  // namespace

void ScanSessions(std::vector<int>* activeSessionsIndexes, bool aAdapterMode)
{
    for (int i = 0; i < TESSEL_NUMBER_OF_SUPPORTED_SESSIONS; ++i) {
        const EncapSession& session = SessionMgr::sessions[i];
        const bool live = session.m_socket != kSocketInvalid && session.m_is_registered;
        auto known = std::find(activeSessionsIndexes->begin(), activeSessionsIndexes->end(), i);
        if (known != activeSessionsIndexes->end()) {
            if (!live || session.m_generation != s_generation[i]) {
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
            std::string peer = session.m_peeraddr.AddrStr();
            s_generation[i] = session.m_generation;
            s_peer[i] = peer;
            spdlog::info("New connections over TCP: {}", peer);
            printf("New connections over TCP : %s\n", peer.c_str());
        }
    }
}
