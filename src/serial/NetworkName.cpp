/*
 * Tells a serial server's name from a device path and splits it into scheme, host and port text.
 * The prefix alone decides the first question: once it matches, a bad address yields Malformed and
 * never falls back to Device. Host and port are filled in as they pass, so `parsed` may be half
 * filled unless the result is Network.
 */
#include "serial/NetworkName.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

struct Scheme {
    const char* prefix;
    NetworkScheme scheme;
};

const Scheme SCHEMES[] = {
    {"rfc2217://", NetworkScheme::Rfc2217},
    {"socket://", NetworkScheme::Raw},
};

// The text after "HOST:" : 1 to 65535 in decimal digits, nothing else.
bool TakeService(const char* text, NetworkName& parsed)
{
    size_t length = strlen(text);
    // Five digits at most keep sscanf within range, and the digit check refuses the sign or blanks
    // that %u would accept.
    if (length == 0 || length > 5 || strspn(text, "0123456789") != length)
        return false;
    unsigned number = 0;
    sscanf(text, "%u", &number);
    if (number == 0 || number > 65535)
        return false;
    // Printed from the number, so leading zeros go: "00080" becomes "80".
    snprintf(parsed.service, sizeof parsed.service, "%u", number);
    return true;
}

bool TakeHost(const char* from, size_t length, NetworkName& parsed)
{
    if (length == 0 || length >= sizeof parsed.host)
        return false;
    memcpy(parsed.host, from, length);
    parsed.host[length] = '\0';
    return true;
}

// "[v6]:port" or "host:port"; a host name holds no colon.
bool TakeAddress(const char* text, NetworkName& parsed)
{
    const char* colon;
    if (text[0] == '[') {
        const char* closing = strchr(text, ']');
        if (!closing || closing[1] != ':')
            return false;
        colon = closing + 1;
        if (!TakeHost(text + 1, size_t(closing - text - 1), parsed))
            return false;
    } else {
        colon = strchr(text, ':');
        // A second colon means an IPv6 address without brackets, as in "::1:2217", where the port
        // could not be told apart.
        if (!colon || strchr(colon + 1, ':') || !TakeHost(text, size_t(colon - text), parsed))
            return false;
    }
    return strcspn(parsed.host, "/[]@ ") == strlen(parsed.host) && TakeService(colon + 1, parsed);
}

}  // namespace

NameKind ParseNetworkName(const char* name, NetworkName& parsed)
{
    for (const Scheme& scheme : SCHEMES) {
        size_t length = strlen(scheme.prefix);
        if (strncasecmp(name, scheme.prefix, length) != 0)
            continue;
        parsed = NetworkName();
        parsed.scheme = scheme.scheme;
        return TakeAddress(name + length, parsed) ? NameKind::Network : NameKind::Malformed;
    }
    return NameKind::Device;
}
