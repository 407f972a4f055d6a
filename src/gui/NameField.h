// A name typed in the window goes into a fixed field of the flasher only
// whole: a cut name would open a device, or flash a file, that the user did
// not name.
#ifndef TORVI_NAME_FIELD_H
#define TORVI_NAME_FIELD_H

#include <QByteArray>
#include <QString>

#include <cstddef>

// Why `name` cannot go whole into a field of `fieldSize` bytes (terminating
// NUL included), as a text that starts with `what`; empty when it fits.
QString NameRefusal(const QString& what, const QByteArray& name, size_t fieldSize);

// Copies `name`, which NameRefusal accepted, with its terminating NUL.
void CopyName(const QByteArray& name, char* field, size_t fieldSize);

#endif
