/*
 * Checks how the device-server directory is read from the variable's text and from TOML, which
 * source load() takes, what it warns of, and which name parts are accepted. The table tests parse
 * an input text and hand its lookups to check(), which compares what find() returns: listed with
 * an endpoint, not listed, or invalid with an error text. The tests of load() work on process-wide
 * state, namely environment variables and in one case Qt's message handler, so they set the
 * directory variable themselves and unset it at the end.
 */
#include "access/tango/address/DeviceServerDirectory.h"
#include "access/tango/address/NameCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::tango {
namespace {

using Kind = DeviceServerDirectory::Lookup::Kind;

// One lookup and its expected outcome. The defaults let a NotListed row stop after the kind, while
// an Invalid row has to fill in host and port to reach the error.
struct Expect {
    const char* context;
    const char* server;
    Kind kind;
    const char* host = "";  // Listed
    std::uint16_t port = 0; // Listed
    const char* error = ""; // Invalid: a part of the text
};

// Compares only the fields that belong to the expected kind, and puts the pair in the trace so
// that a failure within a table row can be told apart.
void check(const DeviceServerDirectory& directory, const Expect& expect) {
    const auto found =
        directory.find(QString::fromUtf8(expect.context), QString::fromUtf8(expect.server));
    SCOPED_TRACE(std::string(expect.context) + "/" + expect.server);
    EXPECT_EQ(found.kind, expect.kind) << found.error.toStdString();
    if (expect.kind == Kind::Listed) {
        EXPECT_EQ(found.endpoint.host, QString::fromUtf8(expect.host));
        EXPECT_EQ(found.endpoint.port, expect.port);
    }
    if (expect.kind == Kind::Invalid) {
        EXPECT_TRUE(found.error.contains(QString::fromUtf8(expect.error)))
            << found.error.toStdString();
        // The error must stay on one line even where the input itself has line breaks, as the TOML
        // texts do.
        EXPECT_FALSE(found.error.contains(QLatin1Char('\n')));
    }
}

// The text is in the variable's syntax or in TOML, depending on the test. Several lookups on one
// text can show that a bad entry leaves its neighbour usable.
struct VariableCase {
    const char* text;
    std::vector<Expect> expects;
};

TEST(DeviceServerDirectory, VariableEntries) {
    // Lookups ignore case, blanks around the parts are dropped, and empty entries between
    // semicolons are skipped. Ports run from 1 to 65535, so 65535 passes while 0, 65536, a sign or
    // trailing letters are refused. A pair given twice, in whatever case, is invalid: neither h:1
    // nor h:2 wins.
    const VariableCase cases[] = {
        {"ZELB/VIDMUX=127.0.0.1:10123;LAB/MUX2=mux-2.lab.example:10200",
         {{"ZELB", "VIDMUX", Kind::Listed, "127.0.0.1", 10123},
          {"lab", "mux2", Kind::Listed, "mux-2.lab.example", 10200},
          {"ZELB", "OTHER", Kind::NotListed}}},
        {"  ZELB / VIDMUX = localhost:1 ; ;", {{"zelb", "vidmux", Kind::Listed, "localhost", 1}}},
        {"", {{"ZELB", "VIDMUX", Kind::NotListed}}},
        {"ZELB/VIDMUX=h:65535", {{"ZELB", "VIDMUX", Kind::Listed, "h", 65535}}},
        // Bad addresses spoil only their own pair.
        {"ZELB/VIDMUX=127.0.0.1;LAB/MUX2=h:2",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "expected HOST:PORT"},
          {"LAB", "MUX2", Kind::Listed, "h", 2}}},
        {"ZELB/VIDMUX=h:0", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "port"}}},
        {"ZELB/VIDMUX=h:65536", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "port"}}},
        {"ZELB/VIDMUX=h:12ab", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "port"}}},
        {"ZELB/VIDMUX=h:+1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "port"}}},
        {"ZELB/VIDMUX=h:", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "port"}}},
        {"ZELB/VIDMUX=:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=ho st:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=evil/x:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=h#dbase=no:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=-h:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=a..b:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=[::1]:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "host"}}},
        {"ZELB/VIDMUX=h:1;zelb/vidmux=h:2",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "more than once"}}},
        // Entries that name no pair spoil the whole directory.
        {"garbage;LAB/MUX2=h:2",
         {{"LAB", "MUX2", Kind::Invalid, "", 0, "TARNWICK_DEVICE_SERVERS"},
          {"X", "Y", Kind::Invalid, "", 0, "\"garbage\""}}},
        {"ZELB=h:1", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "CONTEXT/SERVER"}}},
        {"ZE LB/VIDMUX=h:1", {{"A", "B", Kind::Invalid, "", 0, "invalid device context"}}},
        {"ZELB/VID:MUX=h:1", {{"A", "B", Kind::Invalid, "", 0, "invalid device server"}}},
        {"ZELB/VIDMUX/X=h:1", {{"A", "B", Kind::Invalid, "", 0, "invalid device server"}}},
        {"ZELB/VIDMUX=h:1\n;X", {{"A", "B", Kind::Invalid, "", 0, "\"X\""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto directory = DeviceServerDirectory::fromVariable(QString::fromUtf8(c.text));
        for (const auto& expect : c.expects)
            check(directory, expect);
    }
}

TEST(DeviceServerDirectory, TomlFiles) {
    const VariableCase cases[] = {
        {"[servers]\n\"ZELB/VIDMUX\" = \"127.0.0.1:10123\"\n\"lab/mux2\" = \"h:2\"\n",
         {{"zelb", "vidmux", Kind::Listed, "127.0.0.1", 10123},
          {"LAB", "MUX2", Kind::Listed, "h", 2}}},
        {"# nothing listed\n", {{"ZELB", "VIDMUX", Kind::NotListed}}},
        {"[servers]\n\"ZELB/VIDMUX\" = 10123\n\"LAB/MUX2\" = \"h:2\"\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "not a text"},
          {"LAB", "MUX2", Kind::Listed, "h", 2}}},
        {"[servers]\n\"ZELB/VIDMUX\" = \"h:99999\"\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "port"}}},
        {"[servers]\n\"ZELB/VIDMUX\" = \"h:1\"\n\"zelb/VIDMUX\" = \"h:2\"\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "more than once"}}},
        {"[servers\n\"ZELB/VIDMUX\" = \"h:1\"\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "line 1"}}},
        // A syntax error names its line and shows an entry as it must be.
        {"[servers]\n\"ZELB/VIDMUX\" = 127.0.0.1:10123\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "test.toml), line 2: \"Error while parsing"},
          {"ZELB", "VIDMUX", Kind::Invalid, "", 0,
           "reads \"CONTEXT/SERVER\" = \"HOST:PORT\", both sides quoted, e.g. "
           "\"ZELB/VIDMUX\" = \"127.0.0.1:10123\""}}},
        {"[servers]\n\n ZELB/VIDMUX = \"127.0.0.1:10123\"\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "line 3: "}}},
        {"servers = \"h:1\"\n", {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "must be a table"}}},
        {"[servers]\nZELB = \"h:1\"\n",
         {{"ZELB", "VIDMUX", Kind::Invalid, "", 0, "CONTEXT/SERVER"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto directory = DeviceServerDirectory::fromToml(c.text, QStringLiteral("test.toml"));
        for (const auto& expect : c.expects)
            check(directory, expect);
    }
}

// The variable, when set, is the directory; otherwise the first
// configuration file found is.
TEST(DeviceServerDirectory, LoadPrefersTheVariableOverTheFile) {
    QTemporaryDir home;
    QTemporaryDir system;
    ASSERT_TRUE(home.isValid() && system.isValid());
    // Pointing the XDG search paths at empty temporary folders keeps the configuration of the
    // machine that runs the test out of the result.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_DIRS", system.path().toUtf8());
    // A variable inherited from the environment would win over both files.
    qunsetenv(DeviceServerDirectory::kVariable);

    // The file is closed when the lambda returns, so its text is on disk before load() reads it.
    // Opening it as WriteOnly empties it first, so a second call for the same root replaces the
    // old text.
    auto write = [](const QString& root, const char* text) {
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("tarnwick")));
        QFile file(root + QStringLiteral("/tarnwick/device-servers.toml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };

    // With neither a variable nor a file the directory is empty, which is not an error.
    check(DeviceServerDirectory::load(), {"ZELB", "VIDMUX", Kind::NotListed});

    // Sources are added from the weakest to the strongest, each with its own host and port, so the
    // endpoint found tells which one was used.
    write(system.path(), "[servers]\n\"ZELB/VIDMUX\" = \"sys-host:1\"\n");
    check(DeviceServerDirectory::load(), {"ZELB", "VIDMUX", Kind::Listed, "sys-host", 1});

    // The system file is still there; the one under the home folder hides it.
    write(home.path(), "[servers]\n\"ZELB/VIDMUX\" = \"home-host:2\"\n");
    check(DeviceServerDirectory::load(), {"ZELB", "VIDMUX", Kind::Listed, "home-host", 2});

    qputenv(DeviceServerDirectory::kVariable, "ZELB/VIDMUX=env-host:3");
    check(DeviceServerDirectory::load(), {"ZELB", "VIDMUX", Kind::Listed, "env-host", 3});

    // Set but empty: nothing listed, the files are not read.
    qputenv(DeviceServerDirectory::kVariable, "");
    check(DeviceServerDirectory::load(), {"ZELB", "VIDMUX", Kind::NotListed});

    qunsetenv(DeviceServerDirectory::kVariable);
    // A home file that does not parse is reported, not passed over: the system file still lists
    // sys-host:1, yet the lookup must be invalid.
    write(home.path(), "not toml at all [");
    check(DeviceServerDirectory::load(),
          {"ZELB", "VIDMUX", Kind::Invalid, "", 0, "device-servers.toml"});
}

// Filled by keepWarning; a global because Qt takes a plain function as message handler, which
// cannot carry state of its own.
QStringList g_warnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

// Every instance of the access component loads the directory: each problem
// is told once per process, a bad entry as much as a directory that cannot
// be used at all.
TEST(DeviceServerDirectory, LoadWarnsOfEachProblemOnce) {
    // Kept so that it can be put back at the end; until then messages go to keepWarning, which
    // drops all but warnings.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    g_warnings.clear();
    // Three problems beside one good entry: port 99999 is out of range, no-port has no port, and
    // A/B comes a second time. Three loads must therefore give three warnings, not nine, in the
    // order of the entries.
    qputenv(DeviceServerDirectory::kVariable, "A/B=h:99999;C/D=good:1;E/F=no-port;A/B=h:2");
    for (int i = 0; i < 3; ++i)
        check(DeviceServerDirectory::load(), {"C", "D", Kind::Listed, "good", 1});
    const QString where = QStringLiteral("device-server directory (TARNWICK_DEVICE_SERVERS), ");
    EXPECT_EQ(g_warnings,
              QStringList({where + "entry \"A/B\": address \"h:99999\": port must be a number "
                                   "from 1 to 65535",
                           where + "entry \"E/F\": address \"no-port\": expected HOST:PORT",
                           where + "entry \"A/B\": the pair is listed more than once"}));

    // Emptying the list does not make load() forget what it has told, so this part uses a text
    // with a new problem.
    g_warnings.clear();
    qputenv(DeviceServerDirectory::kVariable, "garbage;C/D=good:1");
    for (int i = 0; i < 2; ++i)
        check(DeviceServerDirectory::load(), {"C", "D", Kind::Invalid, "", 0, "garbage"});
    EXPECT_EQ(g_warnings.size(), 1) << g_warnings.join('\n').toStdString();
    qunsetenv(DeviceServerDirectory::kVariable);
    qInstallMessageHandler(previous);
}

TEST(NameCheck, AcceptsPlainNamePartsOnly) {
    // An empty result means the name is accepted. The last name has 64 characters, the longest
    // allowed; the 65 letters in the list of bad names are one too many.
    for (const char* good : {"ZELB", "VIDMUX", "Camera001", "long_scalar", "a.b-c_d", "0",
                             "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij1234"}) {
        EXPECT_TRUE(checkNamePart(QStringLiteral("device name"), QString::fromUtf8(good)).isEmpty())
            << good;
    }
    // QString() is the empty name, while QString(QChar(0)) is one character long and holds a NUL,
    // so the two test different rules.
    const QString bad[] = {QString(),
                           QStringLiteral("a/b"),
                           QStringLiteral("a:b"),
                           QStringLiteral("a#b"),
                           QStringLiteral("a b"),
                           QStringLiteral(" a"),
                           QStringLiteral("a\tb"),
                           QStringLiteral("a\nb"),
                           QStringLiteral("a\x01"),
                           QString(QChar(0)),
                           QString(65, QLatin1Char('a')),
                           QStringLiteral("Ümlaut"),
                           QStringLiteral("a@b"),
                           QStringLiteral("tango://h:1/x"),
                           QStringLiteral("a?b"),
                           QStringLiteral("%2F"),
                           QStringLiteral("a\\b"),
                           QStringLiteral("a\"b"),
                           QStringLiteral("a*")};
    for (const QString& value : bad) {
        // The first argument is the label that the error text repeats after "invalid".
        const QString text = checkNamePart(QStringLiteral("device context"), value);
        EXPECT_TRUE(text.startsWith(QStringLiteral("invalid device context \"")))
            << text.toStdString();
        // The text stays one printable line whatever the value held.
        EXPECT_FALSE(std::any_of(text.cbegin(), text.cend(), [](QChar c) {
            // Characters below 0x20 are control characters, so a tab, line break or NUL in the
            // value has to appear in some other form.
            return c.unicode() < 0x20;
        })) << text.toStdString();
    }
}

} // namespace
} // namespace tarnwick::tango
