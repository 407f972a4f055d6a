// A field with its button (or label) beside it, the field taking the room.
#ifndef TORVI_FIELD_ROW_H
#define TORVI_FIELD_ROW_H

#include <QHBoxLayout>
#include <QWidget>

inline QWidget* FieldRow(QWidget* field, QWidget* button)
{
    QWidget* row = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(button);
    return row;
}

#endif
