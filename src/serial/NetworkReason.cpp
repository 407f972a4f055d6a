/*
 * Turns the cause of a network port's last failure into one sentence for the user, mostly with
 * advice on what to check. The port stores cause, error code and parsed name as it fails, and
 * passes them in when asked to describe the failure. Which table `error` belongs to depends on the
 * cause.
 */
#include "serial/NetworkReason.h"

#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "serial/NetworkPort.h"

void DescribeNetworkFailure(char* reason, size_t size, NetworkCause cause, int error,
                            const NetworkName& name)
{
    const char* host = name.host;
    const char* port = name.service;
    // There is no default: a cause without a case here would leave `reason` as the caller passed
    // it.
    switch (cause) {
    case NetworkCause::None:
        // Written without a look at `size`, so the buffer must hold at least one character.
        reason[0] = '\0';
        break;
    case NetworkCause::Malformed:
        snprintf(reason, size,
                 "A port behind a serial server is named rfc2217://HOST:PORT or "
                 "socket://HOST:PORT, an IPv6 address in brackets: rfc2217://[::1]:2217.");
        break;
    case NetworkCause::Unresolved:
        // Here `error` is getaddrinfo's own code, not an errno, hence gai_strerror; a resolver
        // failure of EAI_SYSTEM arrives as System instead, with errno.
        snprintf(reason, size,
                 "The host name %s does not resolve (%s): check its spelling, or give its address.",
                 host, gai_strerror(error));
        break;
    case NetworkCause::Refused:
        snprintf(reason, size,
                 "%s refused the connection on port %s: no serial server listens there, or "
                 "the port's one connection is held by another client.",
                 host, port);
        break;
    case NetworkCause::Unreachable:
        snprintf(reason, size, "No route to %s: check the address and the network.", host);
        break;
    case NetworkCause::TimedOut:
        // Whole seconds by integer division: 5000 ms reads "5 s", but a bound of 1500 would read
        // "1 s".
        snprintf(reason, size,
                 "%s did not answer on port %s within %u s: check the address, the network "
                 "and the firewall.",
                 host, port, NETWORK_CONNECT_MS / 1000);
        break;
    case NetworkCause::NotRfc2217:
        snprintf(reason, size,
                 "The server on %s port %s does not speak RFC 2217 (no COM-PORT-OPTION within "
                 "%u s): name a raw TCP port socket://, or give the accepter telnet(rfc2217).",
                 host, port, NETWORK_NEGOTIATION_MS / 1000);
        break;
    case NetworkCause::RefusedRfc2217:
        snprintf(reason, size,
                 "The server on %s port %s refused COM-PORT-OPTION: it does not speak RFC 2217 "
                 "there. Name a raw TCP port socket://, or give the accepter telnet(rfc2217).",
                 host, port);
        break;
    // AwaitServer turns Dropped into this cause while the far line is being set up.
    case NetworkCause::ClosedEarly:
        snprintf(reason, size,
                 "The server on %s port %s closed the connection while the port was set up: "
                 "it may have refused a second client.",
                 host, port);
        break;
    case NetworkCause::Dropped:
        snprintf(reason, size,
                 "The connection to the serial server %s dropped: the server or the network "
                 "went away; check them and flash again.",
                 host);
        break;
    // Comes from SendAll, when the socket stays full until its deadline; the connection is not
    // marked as gone.
    case NetworkCause::Stalled:
        snprintf(reason, size,
                 "The serial server %s took no more bytes within %u s: it or its line is stuck.",
                 host, NETWORK_WRITE_MS / 1000);
        break;
    case NetworkCause::System:
        snprintf(reason, size, "The system reports: %s.", strerror(error));
        break;
    }
}
