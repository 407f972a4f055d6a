#include "gui/PortList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "serial/DeviceProbe.h"
#include "serial/FileFacts.h"
#include "serial/UdevLinks.h"

const QString PortList::SYSTEM_DEVICES = QStringLiteral("/dev");

namespace {

constexpr unsigned short DEVICES_PER_KIND = 32;

// The kinds of serial device in the order the list shows them; the first
// two are the flasher probe's kinds 0 and 1.
const char* const KINDS[] = {"ttyS", "ttyUSB", "ttyACM"};
constexpr int KIND_COUNT = 3;
constexpr int PROBED_KINDS = 2;

struct Probe {
    bool listed = false;
    QString problem;
};

// Serial devices are opened through a group that has read and write on
// them (dialout on most systems); the user is told to join it.
QString PermissionProblem(const struct stat& info)
{
    const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
    char group[GROUP_NAME_SIZE];
    if (info.st_gid == 0 || !GroupName(info.st_gid, group, sizeof group) || group[0] == '\0' ||
        (info.st_mode & groupReadWrite) != groupReadWrite)
        return QStringLiteral("no permission");
    return QStringLiteral("no permission: join group %1").arg(QString::fromLocal8Bit(group));
}

// A device is listed when it answers as a terminal, or with the reason when
// it is there but cannot be opened.
Probe ProbeListed(const QString& path)
{
    Probe probe;
    DeviceProbe device = ProbeDevice(QFile::encodeName(path).constData());
    if (!device.device)
        return probe;
    if (device.openError == EACCES || device.openError == EPERM)
        probe.problem = PermissionProblem(device.info);
    else if (device.openError == EBUSY)
        probe.problem = QStringLiteral("in use by another program");
    probe.listed = device.answers || !probe.problem.isEmpty();
    return probe;
}

// Where a device name stands in the list: by kind, then by number; -1 for
// a name that is no serial device.
int SortKey(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^(ttyS|ttyUSB|ttyACM)([0-9]{1,5})$"));
    QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return -1;
    int kind = 0;
    while (kind < KIND_COUNT && match.captured(1) != QLatin1String(KINDS[kind]))
        ++kind;
    return kind * 100000 + match.captured(2).toInt();
}

bool Holds(const QList<PortChoice>& list, const QString& path)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const PortChoice& choice) { return choice.path == path; });
}

// The device a link points to, as the link names it: /dev/ttyACM0 for a
// link ../../ttyACM0 in /dev/serial/by-id.
QString LinkTarget(const QString& link)
{
    QByteArray name = QFile::encodeName(link);
    char target[PATH_MAX];
    ssize_t length = readlink(name.constData(), target, sizeof target - 1);
    if (length < 0)
        return QString();
    QString pointed = QFile::decodeName(QByteArray(target, int(length)));
    if (QDir::isRelativePath(pointed))
        pointed = QFileInfo(link).absolutePath() + QLatin1Char('/') + pointed;
    return QDir::cleanPath(pointed);
}

QString Canonical(const QString& path)
{
    QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

}  // namespace

QString PortChoice::Label() const
{
    QString label = path;
    if (!device.isEmpty())
        label += QStringLiteral(" \u2192 ") + device;
    if (!problem.isEmpty())
        label += QStringLiteral(" (") + problem + QLatin1Char(')');
    return label;
}

PortList::PortList(CTorvi& flasher, const QString& devices) : m_Flasher(flasher), m_Devices(devices)
{}

// Stable names first; a device that has one is offered under it only.
QList<PortChoice> PortList::Scan() const
{
    QList<PortChoice> choices = StableNames();
    QStringList represented;
    for (const PortChoice& choice : choices)
        represented << Canonical(choice.device);
    for (const PortChoice& device : Devices())
        if (!represented.contains(Canonical(device.path)))
            choices << device;
    return choices;
}

QList<PortChoice> PortList::Devices() const
{
    QList<PortChoice> found = ProbedByFlasher();
    QDir folder(m_Devices);
    QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) { return SortKey(name) < 0; }),
                names.end());
    for (const QString& name : names) {
        QString path = folder.filePath(name);
        if (Holds(found, path))
            continue;
        Probe probe = ProbeListed(path);
        if (probe.listed)
            found << PortChoice {path, QString(), probe.problem};
    }
    std::stable_sort(found.begin(), found.end(), [](const PortChoice& a, const PortChoice& b) {
        return SortKey(QFileInfo(a.path).fileName()) < SortKey(QFileInfo(b.path).fileName());
    });
    return found;
}

QList<PortChoice> PortList::ProbedByFlasher() const
{
    QList<PortChoice> found;
    if (m_Devices != SYSTEM_DEVICES)
        return found;
    for (unsigned short kind = 0; kind < PROBED_KINDS; ++kind)
        for (unsigned short number = 0; number < DEVICES_PER_KIND; ++number) {
            char name[DEVICE_NAME_SIZE] = {};
            if (m_Flasher.PortScan(name, number, kind))
                found << PortChoice {QFile::decodeName(name), QString(), QString()};
        }
    return found;
}

// The names that the shipped udev example makes, then those under
// serial/by-id.
QList<PortChoice> PortList::StableNames() const
{
    QList<PortChoice> found;
    for (const char* const* link = UDEV_EXAMPLE_LINKS; *link; ++link) {
        QString path = m_Devices + QLatin1Char('/') + QFile::decodeName(*link);
        Probe probe = ProbeListed(path);
        if (probe.listed)
            found << PortChoice {path, LinkTarget(path), probe.problem};
    }
    QDir folder(m_Devices + QStringLiteral("/serial/by-id"));
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        QString path = folder.filePath(name);
        Probe probe = ProbeListed(path);
        if (probe.listed)
            found << PortChoice {path, LinkTarget(path), probe.problem};
    }
    return found;
}
