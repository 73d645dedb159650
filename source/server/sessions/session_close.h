#ifndef TESSEL_SESSIONS_SESSION_CLOSE_H_
#define TESSEL_SESSIONS_SESSION_CLOSE_H_

/// Why the stack closes a TCP connection on its own (SessionMgr::CloseForReason,
/// reported to the program by the hook SessionClosedByStack).
enum class SessionCloseReason {
    kNeverRegistered,  ///< no RegisterSession within the register time-out
    kInactive,         ///< nothing received for the inactivity timeout (attribute 13)
    kTakenOver,        ///< silent, owning no connection: its slot went to a newcomer
};

#endif  // TESSEL_SESSIONS_SESSION_CLOSE_H_
