/*
 * Checks that a program's arguments are joined into one string with a blank between them and that
 * this string is split again at every single blank. Each table row holds the arguments, the joined
 * string and the words expected; the test splits both its own joined string and the row's, so a
 * fault in the join does not hide how the split behaves. The two steps are not exact inverses: the
 * one argument "A B" comes back as two words, and one empty argument gives the same empty string
 * as none.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

using tarnwick::platform::argumentString;
using tarnwick::platform::splitArgumentString;

namespace {

const QString kLongWord = QString(5000, QLatin1Char('x'));

struct Case {
    const char* what;
    std::vector<std::string> argv; // argv[1..]
    QString joined;                // the one string the panel receives
    // Qt compares a null QString equal to an empty one, so QString() here simply means an empty
    // word.
    QStringList words;
};

// Each case runs twice: the argv through argumentString and on to the split,
// and the joined string straight into the split.
const std::vector<Case>& cases() {
    // Built on the first call, from within the test, when kLongWord has already been constructed.
    static const std::vector<Case> table = {
        {"no arguments", {}, QString(), {}},
        {"one word", {"LAB"}, QStringLiteral("LAB"), {QStringLiteral("LAB")}},
        {"three words",
         {"LAB", "MUX2", "EXTRA"},
         QStringLiteral("LAB MUX2 EXTRA"),
         {QStringLiteral("LAB"), QStringLiteral("MUX2"), QStringLiteral("EXTRA")}},
        {"empty argument between two",
         {"LAB", "", "MUX2"},
         QStringLiteral("LAB  MUX2"),
         {QStringLiteral("LAB"), QString(), QStringLiteral("MUX2")}},
        {"argument with a blank",
         {"A B"},
         QStringLiteral("A B"),
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"leading blank", {" LAB"}, QStringLiteral(" LAB"), {QString(), QStringLiteral("LAB")}},
        {"trailing blank", {"LAB "}, QStringLiteral("LAB "), {QStringLiteral("LAB"), QString()}},
        {"one empty argument", {""}, QString(), {}},
        {"quotes are plain characters",
         {"\"LAB", "MUX\""},
         QStringLiteral("\"LAB MUX\""),
         {QStringLiteral("\"LAB"), QStringLiteral("MUX\"")}},
        {"tab is not a separator",
         {"LAB\tMUX"},
         QStringLiteral("LAB\tMUX"),
         {QStringLiteral("LAB\tMUX")}},
        {"non-ASCII",
         {"Zürich", "Мультиплексор"},
         QStringLiteral("Zürich Мультиплексор"),
         {QStringLiteral("Zürich"), QStringLiteral("Мультиплексор")}},
        {"very long word",
         {std::string(5000, 'x'), "B"},
         kLongWord + QStringLiteral(" B"),
         {kLongWord, QStringLiteral("B")}},
    };
    return table;
}

TEST(CommandLine, WordsFromArgvAndFromTheJoinedString) {
    for (const Case& c : cases()) {
        std::vector<const char*> argv{"tarnwick"};
        for (const std::string& a : c.argv)
            argv.push_back(a.c_str());
        // argv ends in a null pointer as main's does, and the count leaves it out: for LAB the
        // vector holds 3 entries and 2 is passed.
        argv.push_back(nullptr);
        const QString joined = argumentString(static_cast<int>(argv.size() - 1), argv.data());
        EXPECT_EQ(joined, c.joined) << c.what;
        EXPECT_EQ(splitArgumentString(joined), c.words) << c.what;
        EXPECT_EQ(splitArgumentString(c.joined), c.words) << c.what;
    }
}

} // namespace
