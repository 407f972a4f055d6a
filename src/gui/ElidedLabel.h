// A label that never asks its window for more room: each line of a text
// wider than the label is shown cut with an ellipsis at its end, and the
// whole text is in the tooltip. text() answers the whole text.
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
    // The text as the label shows it at its width.
    QString Shown() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// `text` as it fits `width` pixels in `metrics`: each line that does not
// fit ends in an ellipsis.
QString ElidedLines(const QFontMetrics& metrics, const QString& text, int width);

#endif
