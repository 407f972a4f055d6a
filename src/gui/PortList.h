// The serial devices a user could mean, as the chooser offers them: what
// the flasher's probe finds (ttyS0 to ttyS31, ttyUSB0 to ttyUSB31), the
// other serial devices of the device folder (ttyS, ttyUSB and ttyACM of any
// number), and the stable names, each of which stands in for the device it
// points to: those that the shipped udev example makes (/dev/torvi) and
// those under serial/by-id. A device that is there but cannot be
// opened is listed with the reason instead of being left out.
#ifndef TORVI_PORT_LIST_H
#define TORVI_PORT_LIST_H

#include <QList>
#include <QString>

#include "flasher/Torvi.h"

struct PortChoice {
    QString path;     // the name that is opened and kept in the settings
    QString device;   // for a stable name: the device it points to
    QString problem;  // why it cannot be opened; empty when it answers

    // The path, with the device a stable name points to and the problem.
    QString Label() const;
};

class PortList {
public:
    static const QString SYSTEM_DEVICES;

    // The flasher's probe knows the devices of the system's folder only; in
    // any other folder every device is probed here.
    explicit PortList(CTorvi& flasher, const QString& devices = SYSTEM_DEVICES);

    void SetFolder(const QString& devices) { m_Devices = devices; }
    QList<PortChoice> Scan() const;

private:
    QList<PortChoice> Devices() const;
    QList<PortChoice> ProbedByFlasher() const;
    QList<PortChoice> StableNames() const;

    CTorvi& m_Flasher;
    QString m_Devices;
};

#endif
