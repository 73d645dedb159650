#ifndef EXAMPLES_POSIX_SESSION_SCAN_H_
#define EXAMPLES_POSIX_SESSION_SCAN_H_

#include <vector>

/// Compares the encapsulation session table with the sessions seen before.
///
/// A remembered slot whose session is no longer open and registered is
/// removed, in either mode, so that a session that closes while the tag
/// writer serves leaves no stale slot behind. In adapter mode (aAdapterMode) the removal is
/// logged as "Closed connection: <peer>", and a slot that became an open,
/// registered session is appended and logged as "New connections over TCP:
/// <peer>"; both lines are printed on standard output too. In tag-writer
/// mode nothing is added and nothing is logged.
/// Runs on the stack's thread, between service passes.
void ScanSessions(std::vector<int>* activeSessionsIndexes, bool aAdapterMode = true);

#endif  // EXAMPLES_POSIX_SESSION_SCAN_H_
