/*
 * Keeps the whole text in QLabel and cuts it to the current width anew at each paint, so a resized
 * label needs no stored state brought up to date.
 */
#include "gui/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyle>

QString ElidedLines(const QFontMetrics& metrics, const QString& text, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::SetText(const QString& text)
{
    // QLabel's own setText would leave the tooltip with the previous text.
    setText(text);
    setToolTip(text);
}

QString ElidedLabel::Shown() const
{
    return ElidedLines(fontMetrics(), text(), contentsRect().width());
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
    QPainter painter(this);
    // Draws in place of QLabel::paintEvent, which would paint the uncut text; a frame or pixmap
    // set on the label is not drawn.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          Shown(), foregroundRole());
}
