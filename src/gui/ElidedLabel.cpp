/*
 * Keeps the whole text in the QLabel and cuts it only while painting, so the cut follows the
 * label's current width.
 */
#include "gui/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::SetText(const QString& text)
{
    setText(text);
    setToolTip(text);
}

// As narrow as an ellipsis: the layout gives the label what is left.
QSize ElidedLabel::minimumSizeHint() const
{
    QSize whole = QLabel::minimumSizeHint();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), whole.height());
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    (void)event;
    // QLabel's own paintEvent is not called, as it would draw the uncut text; the style draws the
    // shortened copy with the label's alignment and colours.
    QPainter painter(this);
    QRect room = contentsRect();
    QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
