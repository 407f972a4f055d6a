// Answers the modal dialogs that come up while the window works: polls the
// application's active modal widget from a timer, which the event loops of
// a test's wait for a run and of the dialogs' exec fire.
#ifndef TORVI_TEST_MODAL_ANSWER_H
#define TORVI_TEST_MODAL_ANSWER_H

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <vector>

constexpr int MODAL_POLL_MS = 20;
// Polls, about ten seconds, after which a file dialog that still stands is
// closed unanswered, so that the test fails instead of waiting for ever.
constexpr int FILE_DIALOG_POLLS = 500;

// Records each message box, modal or not, and presses its first button.
class MessageBoxPresser {
public:
    struct Seen {
        QString title;
        QString text;
        QString informativeText;
        QStringList buttons;
    };

    MessageBoxPresser()
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start(MODAL_POLL_MS);
    }

    std::vector<Seen> seen;

private:
    void Poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            QMessageBox* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible())
                Press(box);
        }
    }

    void Press(QMessageBox* box)
    {
        Seen shown {box->windowTitle(), box->text(), box->informativeText(), {}};
        for (QAbstractButton* button : box->buttons())
            shown.buttons << button->text();
        seen.push_back(shown);
        if (box->buttons().isEmpty())
            box->done(0);
        else
            QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    }

    QTimer m_Timer;
};

// Types `file` into the file name field of each file dialog, as a user
// would, and opens it; records the dialog's name filters. The dialog's own
// selectFile() leaves the field alone while it has the focus.
class FileDialogAnswer {
public:
    explicit FileDialogAnswer(const QString& file) : m_File(file)
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start(MODAL_POLL_MS);
    }

    QStringList filters;
    bool answered = false;

private:
    void Poll()
    {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // accept() and reject() are public in QDialog, and dispatch to the
        // file dialog.
        QDialog* asDialog = dialog;
        if (++m_Polls > FILE_DIALOG_POLLS) {
            answered = false;
            asDialog->reject();
            return;
        }
        QLineEdit* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return;
        filters = dialog->nameFilters();
        name->setText(m_File);
        answered = true;
        asDialog->accept();
    }

    QString m_File;
    int m_Polls = 0;
    QTimer m_Timer;
};

// A box as it was shown.
struct SeenBox {
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    QStringList buttons;
    QString defaultButton;
    bool closedByQuit = false;
};

// Answers every message box that appears from its creation on: notes it and
// presses its "Quit" button; a box without one is closed. Should no box have
// been answered within the deadline, any dialog or window still there is
// closed, so that a test fails rather than waits forever.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int deadlineMs = 10000) : m_DeadlineMs(deadlineMs)
    {
        QObject::connect(&m_Poll, &QTimer::timeout, &m_Poll, [this] { Poll(); });
        m_Poll.start(10);
        m_Clock.start();
    }

    const std::vector<SeenBox>& Seen() const { return m_Seen; }
    bool TimedOut() const { return m_TimedOut; }

private:
    void Poll()
    {
        const QWidgetList widgets = QApplication::topLevelWidgets();
        for (QWidget* widget : widgets) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible())
                Answer(box);
        }
        if (m_Seen.empty() && m_Clock.elapsed() > m_DeadlineMs) {
            m_TimedOut = true;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget))
                    dialog->done(QDialog::Rejected);
                else if (widget->isVisible())
                    widget->close();
            }
        }
    }

    void Answer(QMessageBox* box)
    {
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
        seen.modal = QApplication::activeModalWidget() == box;
        QAbstractButton* quit = nullptr;
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* button : buttons) {
            seen.buttons << button->text();
            if (button->text() == QStringLiteral("Quit"))
                quit = button;
        }
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text();
        m_Seen.push_back(seen);
        if (quit) {
            quit->click();
            m_Seen.back().closedByQuit = !box->isVisible();
        }
        if (box->isVisible())
            box->done(QDialog::Rejected);
    }

    int m_DeadlineMs;
    QTimer m_Poll;
    QElapsedTimer m_Clock;
    std::vector<SeenBox> m_Seen;
    bool m_TimedOut = false;
};

#endif
