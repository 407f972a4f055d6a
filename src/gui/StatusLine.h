// The status bar of a view: its message on one line, cut with an ellipsis
// at its end when it is wider than the bar, and whole in the tooltip.
#ifndef TORVI_STATUS_LINE_H
#define TORVI_STATUS_LINE_H

#include <QStatusBar>
#include <QString>

class QPaintEvent;

class StatusLine : public QStatusBar {
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // The message as the bar shows it at its width.
    QString Shown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect MessageRoom() const;
};

#endif
