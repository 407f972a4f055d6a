// The log of a run, line for line as the console prints it: each message of
// the flasher opens a line, and the success, warning and error texts and the
// dots of the progress continue it, the texts in their colours, so that a
// failure stands out. The port's failures and the flasher's reasons come on
// lines of their own. It keeps a bounded number of lines.
#ifndef TORVI_FLASH_LOG_H
#define TORVI_FLASH_LOG_H

#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

class FlashLog : public QPlainTextEdit {
public:
    enum class Tone { Plain, Success, Warning, Error, Note };

    explicit FlashLog(QWidget* parent = nullptr);

    void Restart();
    void StartLine(const QString& text);
    void Continue(const QString& text, Tone tone);
    // A failure of the port, on a line of its own above the line in
    // progress, which stays whole. The same failure again is counted on its
    // first line instead of taking another.
    void PortFailure(const QString& text);
    // Why a step failed, on a line of its own below the line in progress.
    void Note(const QString& text);

private:
    struct Failure {
        QString text;
        int count;
        QTextCursor line;
    };

    void Write(const QString& text, Tone tone, bool newLine);
    void InsertAboveCurrentLine(Failure& failure);
    bool Recount(Failure& failure);
    void ScrollToEnd();

    bool m_Empty = true;
    QList<Failure> m_Failures;
};

#endif
