/*
 * Shows a run as coloured text that grows at its end, while a repeated port failure is counted in
 * the line it already has. StartLine, Continue and Note append through Write. PortFailure inserts
 * its line above the last one and keeps a cursor on it, through which Recount rewrites the line
 * later.
 */
#include "gui/FlashLog.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>

namespace {

constexpr int MAX_LINES = 5000;
const char* const NOTE_INDENT = "  ";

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
    case FlashLog::Tone::Note:
        format.setForeground(QBrush(QColor(0x5a, 0x5a, 0x5a)));
        format.setFontItalic(true);
        break;
    case FlashLog::Tone::Plain:
        break;
    }
    return format;
}

QString CountedLine(const QString& text, int count)
{
    return count == 1 ? text : QStringLiteral("%1 (%2 times)").arg(text).arg(count);
}

}  // namespace

FlashLog::FlashLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Past this limit the document drops its oldest lines, failure lines included.
    setMaximumBlockCount(MAX_LINES);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void FlashLog::Restart()
{
    // The counts go with the text, so that a failure in the next run starts again at one.
    m_Failures.clear();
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

void FlashLog::Note(const QString& text)
{
    Write(QString::fromLatin1(NOTE_INDENT) + text, Tone::Note, true);
}

void FlashLog::PortFailure(const QString& text)
{
    for (Failure& failure : m_Failures)
        if (failure.text == text) {
            ++failure.count;
            // A line that has scrolled out of the log is written anew.
            if (!Recount(failure))
                InsertAboveCurrentLine(failure);
            return;
        }
    m_Failures.append(Failure {text, 1, QTextCursor()});
    InsertAboveCurrentLine(m_Failures.last());
}

void FlashLog::Write(const QString& text, Tone tone, bool newLine)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // A cleared document still has one empty block; the first line uses it, which avoids a blank
    // line at the top.
    if (newLine && !m_Empty)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(text, FormatOf(tone));
    m_Empty = false;
    ScrollToEnd();
}

// The line in progress is the last one; with none begun yet, an empty one
// stays below for it.
void FlashLog::InsertAboveCurrentLine(Failure& failure)
{
    // Inserting at the start of the last block pushes the line in progress down whole, so a later
    // Continue still adds to it. The failure's text ends up in the block before, where its cursor
    // is then placed.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.insertText(CountedLine(failure.text, failure.count), FormatOf(Tone::Error));
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    failure.line = QTextCursor(cursor.block().previous());
    ScrollToEnd();
}

bool FlashLog::Recount(Failure& failure)
{
    QTextCursor cursor = failure.line;
    if (cursor.isNull())
        return false;
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    // PortFailure has already raised the count, so the line should still show the one before:
    // going from 2 to 3, it must end in "(2 times)". Other text means the cursor no longer stands
    // on this failure's line.
    if (cursor.selectedText() != CountedLine(failure.text, failure.count - 1))
        return false;
    cursor.insertText(CountedLine(failure.text, failure.count), FormatOf(Tone::Error));
    return true;
}

void FlashLog::ScrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
