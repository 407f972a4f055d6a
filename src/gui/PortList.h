// The serial devices that answer on this machine, as the port probes them:
// /dev/ttyS0 to /dev/ttyS31, then /dev/ttyUSB0 to /dev/ttyUSB31.
#ifndef TORVI_PORT_LIST_H
#define TORVI_PORT_LIST_H

#include <QStringList>

#include "flasher/Torvi.h"

QStringList ScanPorts(CTorvi& flasher);

#endif
