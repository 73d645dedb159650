#ifndef EXAMPLES_POSIX_SESSION_SCAN_H_
#define EXAMPLES_POSIX_SESSION_SCAN_H_

#include <vector>

/// Compares the encapsulation session table with the sessions seen before:
/// a slot that became an open, registered session is appended to
/// *activeSessionsIndexes and logged as "New connections over TCP: <peer>";
/// a remembered slot that has been cleared is removed and logged as
/// "Closed connection: <peer>". Both lines are printed on standard output too.
/// Runs on the stack's thread, between service passes.
void ScanSessions(std::vector<int>* activeSessionsIndexes);

#endif  // EXAMPLES_POSIX_SESSION_SCAN_H_
