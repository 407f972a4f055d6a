#include "gui/StatusLine.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {

// The room the status bar leaves on either side of its message.
constexpr int MESSAGE_MARGIN = 6;

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    connect(this, &QStatusBar::messageChanged, this, &QWidget::setToolTip);
}

QString StatusLine::Shown() const
{
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, MessageRoom().width());
}

QRect StatusLine::MessageRoom() const
{
    return contentsRect().adjusted(MESSAGE_MARGIN, 0, -MESSAGE_MARGIN, 0);
}

// The bar holds no widgets: its panel and its message are all it shows.
void StatusLine::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(MessageRoom(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     Shown());
}
