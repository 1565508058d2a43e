// Error texts as the panel shows them: one line, of readable length, with no
// control character of the peer's left in it, however long the peer's text.
#include "access/tango/TangoErrors.h"
#include "QtPrinters.h"
#include "access/PeerText.h"

#include <gtest/gtest.h>

#include <tango.h>

namespace tarnwick::tango {
namespace {

Outcome outcomeOf(const std::string& reason, const std::string& description) {
    try {
        Tango::Except::throw_exception(reason, description, "test");
    } catch (...) {
        return fromCurrentException();
    }
    return {};
}

TEST(TangoErrors, PeerTextsBecomeOneReadableLineOfBoundedLength) {
    const QString mark(kControlMark);
    struct Case {
        const char* what;
        std::string description;
        QString shown;
    };
    const Case cases[] = {
        {"line ends and tabs", "two\r\nlines\tand a tab", "SIM_Test: two lines and a tab"},
        // NEL (U+0085) ends a line as LF does: a blank too.
        {"other controls", "red \x1b[31malert\a \x85 end",
         "SIM_Test: red " + mark + "[31malert" + mark + " end"},
        {"markup", "<b>bold</b>", "SIM_Test: <b>bold</b>"},
        {"megabytes", std::string(8 * 1024 * 1024, 'x'),
         "SIM_Test: " + QString(400 - 3 - 10, QLatin1Char('x')) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = outcomeOf("SIM_Test", c.description);
        EXPECT_EQ(o.code, kTransferFailed);
        EXPECT_EQ(o.text, c.shown);
    }
}

} // namespace
} // namespace tarnwick::tango
