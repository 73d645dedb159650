#ifndef TESSEL_CIP_CIPCONNECTION_H_
#define TESSEL_CIP_CIPCONNECTION_H_

/// Connection objects (CipConn) and I/O data transfer.
///
/// Interim form: only the run/idle mode that the assembly hooks pass to the
/// application. The connection objects replace this file and keep this
/// name.

class CipConn;

/// Run/idle state of consumed I/O data as passed to the application.
enum OpMode {
    kOpModeIdle = 0,
    kOpModeRun = 1,
    kOpModeUnknown = 2,  ///< data that did not come with a run/idle header
};

#endif  // TESSEL_CIP_CIPCONNECTION_H_
