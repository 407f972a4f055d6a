#include "FlashLog.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {

constexpr int MAX_LINES = 5000;

QTextCharFormat FormatOf(FlashLog::Tone tone)
{
    QTextCharFormat format;
    switch (tone) {
    case FlashLog::Tone::Success:
        format.setForeground(QBrush(QColor(0x1b, 0x7f, 0x1b)));
        break;
    case FlashLog::Tone::Warning:
        format.setForeground(QBrush(QColor(0xd0, 0x6a, 0x00)));
        break;
    case FlashLog::Tone::Error:
        format.setForeground(QBrush(QColor(0xc8, 0x00, 0x00)));
        format.setFontWeight(QFont::Bold);
        break;
    case FlashLog::Tone::Plain:
        break;
    }
    return format;
}

}  // namespace

FlashLog::FlashLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setMaximumBlockCount(MAX_LINES);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void FlashLog::Restart()
{
    clear();
    m_Empty = true;
}

void FlashLog::StartLine(const QString& text)
{
    Write(text, Tone::Plain, true);
}

void FlashLog::Continue(const QString& text, Tone tone)
{
    Write(text, tone, false);
}

void FlashLog::Write(const QString& text, Tone tone, bool newLine)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (newLine && !m_Empty)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(text, FormatOf(tone));
    m_Empty = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
