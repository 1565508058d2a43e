// The message log: time stamps, line handling, scrolling, operator text.
#include "PanelFixture.h"

#include "access/PeerText.h"
#include "platform/LocaleTime.h"
#include "window_parts/log/MessageLog.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Drives a bare QPlainTextEdit through appendLogEntry and compares the plain text that results.
// The default locale decides how a stamp is written, so each test sets one before it appends.
// Tests that never call setClock still expect 12/16/26 9:30:15, so they rely on the clock already
// standing still at that moment.
class MessageLogTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // The host owns the log as its child and deletes it, so TearDown must not.
        log = new QPlainTextEdit(&host);
        // The small height lets a few dozen entries overflow the view, which gives the scroll bar
        // a range to test.
        log->resize(300, 80);
    }
    void TearDown() override {
        // The default locale is shared by the whole process; without this reset the last one set
        // would leak into later tests.
        QLocale::setDefault(QLocale::c());
        PanelFixture::TearDown();
    }
    // An entry ends with a line break, so the split yields a last empty string, which the expected
    // lists carry as "".
    QStringList lines() const { return log->toPlainText().split(QLatin1Char('\n')); }

    QWidget host;
    QPlainTextEdit* log = nullptr;
};

TEST_F(MessageLogTest, EntriesStackAndTheViewFollowsTheNewest) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Enough lines to overflow the view. With nothing to scroll, value and maximum would both be 0
    // and the comparisons below would pass without proving anything.
    for (int i = 0; i < 40; ++i)
        appendLogEntry(log, QStringLiteral("filler %1").arg(i));
    log->verticalScrollBar()->setValue(0); // the operator scrolled up

    appendLogEntry(log, "first");
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    log->verticalScrollBar()->setValue(0);
    appendLogEntry(log, "second");
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);

    const QStringList l = lines();
    // 40 fillers, two entries and the empty last line make 43. This asserts because the indexing
    // below needs those elements.
    ASSERT_EQ(l.size(), 43);
    EXPECT_EQ(l[40], "12/16/26 9:30:15 AM: first");
    EXPECT_EQ(l[41], "12/16/26 9:30:15 AM: second");
    EXPECT_EQ(l[42], "");
}

TEST_F(MessageLogTest, TextIsTakenAsGiven) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    appendLogEntry(log, "");
    // The "\r\n" pair counts as one line break, and the continuation line gets no stamp of its
    // own.
    appendLogEntry(log, "two\r\nlines");
    appendLogEntry(log, "  blanks kept  ");
    EXPECT_EQ(lines(), QStringList({"12/16/26 9:30:15 AM: ", "12/16/26 9:30:15 AM: two", "lines",
                                    "12/16/26 9:30:15 AM:   blanks kept  ", ""}));
}

// Entries carry names a device server sent: each is bounded, and control
// characters other than its own line ends show as marks.
TEST_F(MessageLogTest, EntriesAreBoundedAndShowNoControlCharacter) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString stamp = QStringLiteral("12/16/26 9:30:15 AM: ");
    const QString mark(kControlMark);
    appendLogEntry(log, QStringLiteral("bell\a esc\x1b[2J nel\u0085 tab\t end"));
    // Text exactly at the limit stays whole; one character more is cut back to the limit and gains
    // kCutMark. The stamp doesn't count towards the limit.
    appendLogEntry(log, QString(kMaxLogTextLength, 'w'));
    appendLogEntry(log, QString(kMaxLogTextLength + 1, 'w'));
    EXPECT_EQ(lines(), QStringList({stamp + "bell" + mark + " esc" + mark + "[2J nel" + mark +
                                        " tab" + mark + " end",
                                    stamp + QString(kMaxLogTextLength, 'w'),
                                    stamp + QString(kMaxLogTextLength, 'w') + kCutMark, ""}));
}

TEST_F(MessageLogTest, StampFollowsTheLocaleAndShowsTheDateAloneAtMidnight) {
    struct Case {
        QLocale locale;
        QTime time;
        const char* expected;
    };
    // Midnight is judged by whole seconds: 0:00:00.700 still shows the date alone, while 0:00:01
    // brings the time back.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QTime(14, 5, 9), "12/16/26 2:05:09 PM"},
        {QLocale(QLocale::German, QLocale::Germany), QTime(14, 5, 9), "16.12.26 14:05:09"},
        {QLocale(QLocale::English, QLocale::UnitedStates), QTime(0, 0, 0), "12/16/26"},
        {QLocale(QLocale::German, QLocale::Germany), QTime(0, 0, 0, 700), "16.12.26"},
        {QLocale(QLocale::German, QLocale::Germany), QTime(0, 0, 1), "16.12.26 00:00:01"},
    };
    for (const Case& c : cases) {
        log->clear();
        QLocale::setDefault(c.locale);
        const QDateTime moment(QDate(2026, 12, 16), c.time);
        // The lambda holds its own copy of the moment, so the clock stays valid after this pass of
        // the loop ends.
        platform::setClock([moment] { return moment; });
        appendLogEntry(log, "x");
        EXPECT_EQ(lines().first(), QString::fromUtf8(c.expected) + ": x")
            << c.locale.name().toStdString();
    }
}

TEST_F(MessageLogTest, OperatorTextStaysAndTheNextEntryFollowsIt) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    appendLogEntry(log, "one");
    log->moveCursor(QTextCursor::End);
    // The cursor is on the empty last line, so the typing lands there and the next entry joins it
    // without a line break between.
    QTest::keyClicks(log, "typed");
    appendLogEntry(log, "two");
    EXPECT_EQ(lines(),
              QStringList({"12/16/26 9:30:15 AM: one", "typed12/16/26 9:30:15 AM: two", ""}));
}

TEST_F(MessageLogTest, UndoTakesBackTheOperatorsTypingButNeverAnEntry) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Sends the real shortcut, so the widget's own key handling is tested too.
    const auto undo = [&] { QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier); };
    appendLogEntry(log, "Using server /ZELB/VIDMUX");
    appendLogEntry(log, "Switched server A to camera B");
    const QString entries = log->toPlainText();
    undo();
    // One undo for each entry, so neither may be left on the undo stack.
    undo();
    EXPECT_EQ(log->toPlainText(), entries);

    log->moveCursor(QTextCursor::End);
    QTest::keyClicks(log, "typed");
    undo();
    EXPECT_EQ(log->toPlainText(), entries) << "the operator's typing is undone as before";

    // Typing followed by an entry: the entry stays, and so does the typing
    // whose position the entry would have shifted.
    QTest::keyClicks(log, "note");
    // Appending also drops the earlier typing from what can be undone, so the undo below changes
    // nothing.
    appendLogEntry(log, "Switched server A to camera C");
    const QString withNote = log->toPlainText();
    undo();
    EXPECT_EQ(log->toPlainText(), withNote);
    EXPECT_TRUE(withNote.startsWith(entries + "note12/16/26 9:30:15 AM: Switched server A"));
}

} // namespace
