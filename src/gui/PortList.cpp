#include "PortList.h"

#include <QString>

namespace {

constexpr unsigned short SERIAL_KIND = 0;
constexpr unsigned short USB_SERIAL_KIND = 1;
constexpr unsigned short DEVICES_PER_KIND = 32;

void ScanKind(CTorvi& flasher, unsigned short kind, QStringList& found)
{
    for (unsigned short number = 0; number < DEVICES_PER_KIND; ++number) {
        char name[DEVICE_NAME_SIZE] = {};
        if (flasher.PortScan(name, number, kind))
            found << QString::fromLocal8Bit(name);
    }
}

}  // namespace

QStringList ScanPorts(CTorvi& flasher)
{
    QStringList found;
    ScanKind(flasher, SERIAL_KIND, found);
    ScanKind(flasher, USB_SERIAL_KIND, found);
    return found;
}
