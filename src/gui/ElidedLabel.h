// A label of one line that never asks its window for more room: a text
// wider than the label is shown cut with an ellipsis at its end, and whole
// in the tooltip. text() answers the whole text.
#ifndef TORVI_ELIDED_LABEL_H
#define TORVI_ELIDED_LABEL_H

#include <QLabel>
#include <QSize>
#include <QString>

class QPaintEvent;

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#endif
