// Why a port behind a serial server failed, told as the user needs it.
#ifndef TORVI_NETWORK_REASON_H
#define TORVI_NETWORK_REASON_H

#include <cstddef>

#include "serial/NetworkName.h"

enum class NetworkCause {
    None,
    Malformed,       // the name has a network scheme but no HOST:PORT after it
    Unresolved,      // the host's name does not resolve
    Refused,         // nothing listens on the port, or it holds its one client
    Unreachable,     // no route to the host
    TimedOut,        // no answer to the connection within the bound
    NotRfc2217,      // no COM-PORT-OPTION from the server within the bound
    RefusedRfc2217,  // the server said no to COM-PORT-OPTION
    ClosedEarly,     // the server closed the connection while it was set up
    Dropped,         // the connection went away in the middle of a run
    Stalled,         // the server took no more bytes within the bound
    System,          // anything else: the system's own words
};

// One line, without a line feed, on why the port `name` failed with
// `cause`; `error` is errno for System, the resolver's code for Unresolved.
void DescribeNetworkFailure(char* reason, size_t size, NetworkCause cause, int error,
                            const NetworkName& name);

#endif
