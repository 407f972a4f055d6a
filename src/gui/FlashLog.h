// The log of a run: each message of the flasher opens a line, and the
// success, warning and error texts continue it in their colours, so that a
// failure stands out. It keeps a bounded number of lines.
#ifndef TORVI_FLASH_LOG_H
#define TORVI_FLASH_LOG_H

#include <QPlainTextEdit>
#include <QString>

class FlashLog : public QPlainTextEdit {
public:
    enum class Tone { Plain, Success, Warning, Error };

    explicit FlashLog(QWidget* parent = nullptr);

    void Restart();
    void StartLine(const QString& text);
    void Continue(const QString& text, Tone tone);

private:
    void Write(const QString& text, Tone tone, bool newLine);

    bool m_Empty = true;
};

#endif
