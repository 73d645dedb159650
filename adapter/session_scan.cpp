#include "session_scan.h"

#include <spdlog/spdlog.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "encap.h"

void ScanSessions(std::vector<int>* activeSessionsIndexes, bool aAdapterMode)
{
    for (int i = 0; i < TESSEL_NUMBER_OF_SUPPORTED_SESSIONS; ++i) {
        const EncapSession& session = SessionMgr::sessions[i];
        const bool live = session.m_socket != kSocketInvalid && session.m_is_registered;
        auto known = std::find(activeSessionsIndexes->begin(), activeSessionsIndexes->end(), i);
        if (known != activeSessionsIndexes->end()) {
            if (!live) {
                activeSessionsIndexes->erase(known);
                if (aAdapterMode) {
                    std::string peer = session.m_peeraddr.AddrStr();
                    spdlog::info("Closed connection: {}", peer);
                    printf("Closed connection: %s\n", peer.c_str());
                }
            }
        }
        else if (live && aAdapterMode) {
            activeSessionsIndexes->push_back(i);
            std::string peer = session.m_peeraddr.AddrStr();
            spdlog::info("New connections over TCP: {}", peer);
            printf("New connections over TCP : %s\n", peer.c_str());
        }
    }
}
