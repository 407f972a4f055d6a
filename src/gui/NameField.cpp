/*
 * Checks that a name fits a fixed char field and copies it there with its NUL.
 */
#include "gui/NameField.h"

#include <cstring>

QString NameRefusal(const QString& what, const QByteArray& name, size_t fieldSize)
{
    if (size_t(name.size()) >= fieldSize)
        return QStringLiteral("%1 too long (at most %2 bytes) !").arg(what).arg(fieldSize - 1);
    if (name.contains('\0'))
        return QStringLiteral("%1 holds a NUL character !").arg(what);
    return QString();
}

void CopyName(const QByteArray& name, char* field, size_t fieldSize)
{
    // A longer name is cut: a field of 8 takes 7 bytes. fieldSize must be at least 1.
    size_t length = size_t(name.size()) < fieldSize ? size_t(name.size()) : fieldSize - 1;
    memcpy(field, name.constData(), length);
    field[length] = '\0';
}
