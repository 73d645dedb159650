#ifndef TESSEL_SERVER_CONNMGR_CONNECTION_KIND_H_
#define TESSEL_SERVER_CONNMGR_CONNECTION_KIND_H_

/// The kinds of connection object; a program's status names them, so they
/// stand apart from the connection class.
/// Bit 0 marks an I/O connection.
enum ConnInstanceType {
    kConnInstanceTypeExplicit = 0,
    kConnInstanceTypeIoExclusiveOwner = 0x01,
    kConnInstanceTypeIoInputOnly = 0x11,
    kConnInstanceTypeIoListenOnly = 0x21,
};

#endif  // TESSEL_SERVER_CONNMGR_CONNECTION_KIND_H_
