// Where the station view keeps its settings: the application's own
// settings in the standard place of the platform (on Linux
// ~/.config/TORVI Flash/torviflash-gui.conf), apart from the flasher's
// settings file TorviFl.ini, which the station view never touches.
#ifndef TORVI_STATION_SETTINGS_H
#define TORVI_STATION_SETTINGS_H

#include <QString>

inline QString StationSettingsOrganization()
{
    return QStringLiteral("TORVI Flash");
}

inline QString StationSettingsApplication()
{
    return QStringLiteral("torviflash-gui");
}

#endif
