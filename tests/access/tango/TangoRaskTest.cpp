#include "ScopedEnv.h"
#include "TangoTestServer.h"
#include "TestHelpers.h"

#include "access/PeerText.h"
#include "access/RaskFactory.h"
#include "access/tango/TangoRask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kSentinel = -77777;
const QString kUntouched = QStringLiteral("           "); // 11 blanks, as the panel prefills

// Points the component's directory at `entries` and makes a new instance.
std::unique_ptr<Rask> makeRask(const QString& entries) {
    qputenv("TARNWICK_DEVICE_SERVERS", entries.toUtf8());
    registerTangoRask();
    return createRask(kRaskProgId);
}

void address(Rask& rask, const QString& device, const QString& attribute,
             const char* mode = "READ") {
    const QStringList parts = device.split(QLatin1Char('/'));
    rask.DeviceContext(parts.value(0));
    rask.DeviceServer(parts.value(1));
    rask.DeviceName(parts.value(2));
    rask.DeviceProperty(attribute);
    rask.AccessMode(QString::fromLatin1(mode));
    rask.AccessInterval(1000);
    rask.Protocol(QStringLiteral("OLIX"));
}

// One link's deliveries: id, status and the bound variable's value as the
// handler saw it.
struct Delivery {
    std::int32_t id;
    std::int32_t status;
    std::int32_t value;
};

struct LinkRecorder {
    std::vector<Delivery> deliveries;

    void watch(Rask& rask, const std::int32_t& variable) {
        QObject::connect(&rask, &Rask::LinkEvent, &rask,
                         [this, &variable](std::int32_t id, std::int32_t status) {
                             deliveries.push_back({id, status, variable});
                         });
    }
    qsizetype count(std::int32_t id) const {
        return std::count_if(deliveries.begin(), deliveries.end(),
                             [id](const Delivery& d) { return d.id == id; });
    }
};

// The shared server for reads, writes and links.
class TangoRaskTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TangoTestServer> server;
    static inline QString startError;

    static void SetUpTestSuite() {
        if (!TangoTestServer::available())
            return;
        server = std::make_unique<TangoTestServer>(QStringLiteral("t1/read/1"));
        if (!server->start())
            startError = server->error();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!TangoTestServer::available())
            GTEST_SKIP() << "TangoTest (package tango-test) is not installed";
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        rask = makeRask(server->directoryEntry());
        ASSERT_TRUE(rask);
    }

    std::unique_ptr<Rask> rask;
};

TEST_F(TangoRaskTest, IntegersWrittenReadBackInEveryReadMode) {
    for (const std::int32_t value : {0, -1, 1234, INT32_MIN, INT32_MAX}) {
        address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("long_scalar_w"), "WRITE");
        std::int32_t reply = kSentinel;
        ASSERT_EQ(rask->Execute(reply, value), 0) << rask->LastErrorText().toStdString();
        EXPECT_EQ(reply, kSentinel) << "the reply of a write is left as it was";
        for (const char* mode : {"READ", "READ.CONNECT", "POLL"}) {
            rask->AccessMode(QString::fromLatin1(mode));
            std::int32_t receiver = kSentinel;
            ASSERT_EQ(rask->Execute(receiver), 0) << mode << rask->LastErrorText().toStdString();
            EXPECT_EQ(receiver, value) << mode;
        }
    }
}

TEST_F(TangoRaskTest, TextsRoundTripAsLatin1Bytes) {
    QString everyByte;
    for (int b = 1; b <= 255; ++b)
        everyByte += QChar(b);
    const QString texts[] = {QStringLiteral("Gate 7"),
                             QStringLiteral("CAM-001    "),
                             QString::fromUtf8("Schleuse Süd — Nord"),
                             everyByte,
                             QString(),
                             QString(71, QLatin1Char('x'))};
    for (const QString& text : texts) {
        // "—" has no Latin-1 byte: such a text is refused, not changed.
        const bool latin1 =
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xff; });
        address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("string_scalar"), "WRITE");
        QString reply = QStringLiteral(" ");
        const std::int32_t written = rask->Execute(reply, text);
        EXPECT_EQ(reply, QStringLiteral(" "));
        if (!latin1) {
            EXPECT_NE(written, 0);
            EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("Latin-1")));
            continue;
        }
        ASSERT_EQ(written, 0) << rask->LastErrorText().toStdString();
        rask->AccessMode(QStringLiteral("READ"));
        QString receiver = kUntouched;
        ASSERT_EQ(rask->Execute(receiver), 0) << rask->LastErrorText().toStdString();
        EXPECT_EQ(receiver, text) << "the reply replaces the prefilled blanks";
    }
}

// A text longer than the component takes whole is cut there, shows that it
// was, and is reported once on the access component's warning channel.
TEST_F(TangoRaskTest, LongTextsAreCutAndReportedOnce) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && qstrcmp(context.category, "tarnwick.access") == 0)
                warnings.append(text);
        });
    struct Case {
        qsizetype length;
        QString read;
    };
    const QString whole(kMaxPeerTextLength, QLatin1Char('w'));
    const Case cases[] = {
        {kMaxPeerTextLength, whole},
        {kMaxPeerTextLength + 1, whole + kCutMark},
        {8 * 1024 * 1024, whole + kCutMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("string_scalar"), "WRITE");
        QString reply = QStringLiteral(" ");
        ASSERT_EQ(rask->Execute(reply, QString(c.length, QLatin1Char('w'))), 0)
            << rask->LastErrorText().toStdString();
        rask->AccessMode(QStringLiteral("READ"));
        QString receiver = kUntouched;
        ASSERT_EQ(rask->Execute(receiver), 0) << rask->LastErrorText().toStdString();
        EXPECT_EQ(receiver, c.read);
    }
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("t1/read/1/string_scalar sent a text of 1025 "
                                                    "characters")))
        << warnings[0].toStdString();
}

TEST_F(TangoRaskTest, FailedReadsLeaveTheReceiverAndExplain) {
    struct Case {
        const char* device;
        const char* attribute;
        const char* text;
    };
    const Case cases[] = {
        {"t1/read/1", "no_such_attr", "API_AttrNotFound"},
        {"t1/read/2", "long_scalar", "API_DeviceNotDefined"},
        {"t1/read/1", "short_scalar", "wrong type"},
        {"t1/read/1", "long_spectrum", "spectrum"},
        {"t1/read/1", "double_scalar", "wrong type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.attribute);
        address(*rask, QString::fromLatin1(c.device), QString::fromLatin1(c.attribute));
        std::int32_t number = kSentinel;
        EXPECT_NE(rask->Execute(number), 0);
        EXPECT_EQ(number, kSentinel);
        EXPECT_TRUE(rask->LastErrorText().contains(QString::fromLatin1(c.text)))
            << rask->LastErrorText().toStdString();
        QString text = kUntouched;
        EXPECT_NE(rask->Execute(text), 0);
        EXPECT_EQ(text, kUntouched);
        EXPECT_FALSE(rask->LastErrorText().isEmpty());
        EXPECT_FALSE(rask->LastErrorText().contains(QLatin1Char('\n')));
    }

    // Types crossed: a text into an integer and the other way round.
    address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("string_scalar"));
    std::int32_t number = kSentinel;
    EXPECT_NE(rask->Execute(number), 0);
    EXPECT_EQ(number, kSentinel);
    EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("DevString")));
    rask->DeviceProperty(QStringLiteral("long_scalar"));
    QString text = kUntouched;
    EXPECT_NE(rask->Execute(text), 0);
    EXPECT_EQ(text, kUntouched);
    EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("DevLong")));

    // A write the device refuses.
    address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("long_scalar_w"), "WRITE");
    QString reply = QStringLiteral(" ");
    EXPECT_NE(rask->Execute(reply, QStringLiteral("not a number")), 0);
    EXPECT_FALSE(rask->LastErrorText().isEmpty());

    // The instance still works after all of that.
    address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("long_scalar"));
    EXPECT_EQ(rask->Execute(number), 0) << rask->LastErrorText().toStdString();
}

// Words that are not plain name parts never reach the network: neither the
// directory's address nor the database named by TANGO_HOST is contacted.
TEST(TangoRaskRefusals, BadWordsAndModesAreRefusedBeforeAnyContact) {
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    qputenv("TANGO_HOST", QByteArray("127.0.0.1:") + QByteArray::number(listener.port()));
    const auto rask = makeRask(QStringLiteral("GOOD/PAIR=127.0.0.1:%1").arg(listener.port()));

    const QString badWords[] = {QString(),
                                QStringLiteral("a/b"),
                                QStringLiteral("h:1"),
                                QStringLiteral("x#dbase=no"),
                                QStringLiteral("two words"),
                                QStringLiteral("tab\t"),
                                QStringLiteral("new\nline"),
                                QStringLiteral("bell\x07"),
                                QString(65, QLatin1Char('a')),
                                QStringLiteral("Süd"),
                                QStringLiteral("user@host"),
                                QStringLiteral("tango://evil:1/a/b/c"),
                                QStringLiteral("..%2F"),
                                QStringLiteral("*")};
    const char* what[] = {"device context", "device server", "device name", "attribute name"};
    for (int slot = 0; slot < 4; ++slot) {
        for (const QString& word : badWords) {
            QStringList parts = {QStringLiteral("GOOD"), QStringLiteral("PAIR"),
                                 QStringLiteral("Dev1"), QStringLiteral("Value")};
            parts[slot] = word;
            SCOPED_TRACE(std::string(what[slot]) + " " + word.toStdString());
            rask->DeviceContext(parts[0]);
            rask->DeviceServer(parts[1]);
            rask->DeviceName(parts[2]);
            rask->DeviceProperty(parts[3]);
            rask->AccessMode(QStringLiteral("READ"));
            std::int32_t number = kSentinel;
            EXPECT_NE(rask->Execute(number), 0);
            EXPECT_EQ(number, kSentinel);
            EXPECT_TRUE(rask->LastErrorText().startsWith(QStringLiteral("invalid ") +
                                                         QString::fromLatin1(what[slot])))
                << rask->LastErrorText().toStdString();
            rask->AccessMode(QStringLiteral("WRITE"));
            std::int32_t reply = 0;
            EXPECT_NE(rask->Execute(reply, 1), 0);
            rask->AccessMode(QStringLiteral("POLL"));
            std::int32_t linked = kSentinel;
            EXPECT_EQ(rask->AttachLink(linked), 0) << "no link for a refused address";
            EXPECT_FALSE(listener.contacted());
        }
    }

    // Call forms that do not fit the mode, and texts that are not Latin-1.
    address(*rask, QStringLiteral("GOOD/PAIR/Dev1"), QStringLiteral("Value"), "WRITE");
    std::int32_t number = kSentinel;
    EXPECT_NE(rask->Execute(number), 0);
    EXPECT_EQ(number, kSentinel);
    QString reply = QStringLiteral(" ");
    EXPECT_NE(rask->Execute(reply, QString::fromUtf8("20 €")), 0);
    EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("U+20ac")));
    EXPECT_NE(rask->Execute(reply, QStringLiteral("nul") + QChar(0) + QStringLiteral("byte")), 0);
    for (const char* mode : {"READ", "FETCH", ""}) {
        rask->AccessMode(QString::fromLatin1(mode));
        EXPECT_NE(rask->Execute(number, 5), 0) << mode;
    }
    rask->AccessMode(QStringLiteral("FETCH"));
    EXPECT_NE(rask->Execute(number), 0);
    EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("FETCH")));
    EXPECT_EQ(number, kSentinel);
    EXPECT_FALSE(listener.contacted());

    // The listener does see a call made with good words (the check above
    // would notice one); it never answers, so the call ends by its timeout.
    {
        HangGuard guard("read from a silent listener", 15s);
        address(*rask, QStringLiteral("GOOD/PAIR/Dev1"), QStringLiteral("Value"));
        EXPECT_NE(rask->Execute(number), 0);
    }
    EXPECT_TRUE(listener.contacted());
    qunsetenv("TANGO_HOST");
}

TEST(TangoRaskRefusals, DirectoryProblemsAreReportedAtFirstContact) {
    struct Case {
        const char* entries;
        const char* text;
    };
    const Case cases[] = {
        {"T1/READ=127.0.0.1:0", "port"},
        {"T1/READ=evil.host/x:1", "host"},
        {"garbage", "TARNWICK_DEVICE_SERVERS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        const auto rask = makeRask(QString::fromLatin1(c.entries));
        address(*rask, QStringLiteral("T1/READ/1"), QStringLiteral("long_scalar"));
        std::int32_t number = kSentinel;
        EXPECT_NE(rask->Execute(number), 0);
        EXPECT_EQ(number, kSentinel);
        EXPECT_TRUE(rask->LastErrorText().contains(QString::fromLatin1(c.text)))
            << rask->LastErrorText().toStdString();
    }
}

TEST(TangoRaskServers, StoppedServerFailsCleanlyAndIsUsedAgainAfterRestart) {
    if (!TangoTestServer::available())
        GTEST_SKIP() << "TangoTest (package tango-test) is not installed";
    TangoTestServer server(QStringLiteral("t2/restart/1"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const auto rask = makeRask(server.directoryEntry());
    address(*rask, QStringLiteral("t2/restart/1"), QStringLiteral("long_scalar"));
    std::int32_t number = kSentinel;
    ASSERT_EQ(rask->Execute(number), 0) << rask->LastErrorText().toStdString();

    server.kill();
    for (int i = 0; i < 3; ++i) {
        HangGuard guard("read from a stopped server", 15s);
        number = kSentinel;
        EXPECT_NE(rask->Execute(number), 0);
        EXPECT_EQ(number, kSentinel);
        EXPECT_TRUE(rask->LastErrorText().startsWith(QStringLiteral("API_")))
            << rask->LastErrorText().toStdString();
    }

    ASSERT_TRUE(server.start()) << server.error().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rask->Execute(number) == 0; }, 15000))
        << rask->LastErrorText().toStdString();
}

TEST(TangoRaskServers, HungServerCallsReturnAndLaterOnesFailFast) {
    if (!TangoTestServer::available())
        GTEST_SKIP() << "TangoTest (package tango-test) is not installed";
    TangoTestServer server(QStringLiteral("t3/hung/1"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const auto rask = makeRask(server.directoryEntry());
    const auto other = makeRask(server.directoryEntry());
    address(*rask, QStringLiteral("t3/hung/1"), QStringLiteral("long_scalar"));
    address(*other, QStringLiteral("t3/hung/1"), QStringLiteral("short_scalar"));
    std::int32_t number = kSentinel;
    ASSERT_EQ(rask->Execute(number), 0) << rask->LastErrorText().toStdString();

    server.suspend();
    {
        HangGuard guard("read from a hung server", 15s);
        number = kSentinel;
        EXPECT_NE(rask->Execute(number), 0);
        EXPECT_EQ(number, kSentinel);
        EXPECT_TRUE(rask->LastErrorText().startsWith(QStringLiteral("API_DeviceTimedOut")))
            << rask->LastErrorText().toStdString();
    }
    {
        // A load's worth of reads on the same server, through both instances.
        // They fail at once while the fail-fast window lasts; on a slow
        // machine it may end mid-burst, and then one read waits out the
        // server again (up to 5 s) and opens the next window. The guard only
        // catches reads that each wait, which would take minutes.
        HangGuard guard("a burst of reads from a hung server", 60s);
        for (int i = 0; i < 200; ++i) {
            Rask& r = i % 2 ? *other : *rask;
            number = kSentinel;
            ASSERT_NE(r.Execute(number), 0);
            ASSERT_EQ(number, kSentinel);
            ASSERT_TRUE(r.LastErrorText().startsWith(QStringLiteral("API_DeviceTimedOut")))
                << r.LastErrorText().toStdString();
        }
    }

    server.resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rask->Execute(number) == 0; }, 20000))
        << rask->LastErrorText().toStdString();
}

TEST_F(TangoRaskTest, LinkStoresEachValueBeforeItsEvent) {
    const auto writer = makeRask(server->directoryEntry());
    address(*writer, QStringLiteral("t1/read/1"), QStringLiteral("long_scalar_w"), "WRITE");
    std::int32_t ignored = 0;
    ASSERT_EQ(writer->Execute(ignored, 4242), 0) << writer->LastErrorText().toStdString();

    address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("long_scalar_w"), "POLL");
    rask->AccessInterval(100);
    std::int32_t counter = kSentinel;
    LinkRecorder recorder;
    recorder.watch(*rask, counter);
    const std::int32_t id = rask->AttachLink(counter);
    ASSERT_GT(id, 0) << rask->LastErrorText().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count(id) >= 2; }, 10000));
    for (const Delivery& d : recorder.deliveries) {
        EXPECT_EQ(d.id, id);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.value, 4242);
    }

    ASSERT_EQ(writer->Execute(ignored, -5), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !recorder.deliveries.empty() && recorder.deliveries.back().value == -5; },
        10000));
    EXPECT_EQ(counter, -5);
}

TEST_F(TangoRaskTest, FailedPollsReportAndStoreNothing) {
    address(*rask, QStringLiteral("t1/read/1"), QStringLiteral("no_such_attr"), "POLL");
    rask->AccessInterval(100);
    std::int32_t counter = kSentinel;
    LinkRecorder recorder;
    recorder.watch(*rask, counter);
    const std::int32_t id = rask->AttachLink(counter);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count(id) >= 2; }, 10000));
    for (const Delivery& d : recorder.deliveries) {
        EXPECT_NE(d.status, 0);
        EXPECT_EQ(d.value, kSentinel);
    }
    EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("API_AttrNotFound")));
}

TEST_F(TangoRaskTest, ClosedLinksDeliverNothingMoreAndIdsAreNeverReused) {
    const auto second = makeRask(server->directoryEntry());
    std::int32_t a = 0, b = 0, c = 0;
    LinkRecorder first, other;
    first.watch(*rask, a);
    other.watch(*second, b);
    for (Rask* r : {rask.get(), second.get()}) {
        address(*r, QStringLiteral("t1/read/1"), QStringLiteral("long_scalar"), "POLL");
        r->AccessInterval(100);
    }
    const std::int32_t closed = rask->AttachLink(a);
    const std::int32_t onOther = second->AttachLink(b);
    const std::int32_t kept = rask->AttachLink(c);
    const std::set<std::int32_t> ids = {closed, onOther, kept};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_GT(*ids.begin(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return first.count(closed) >= 1 && first.count(kept) >= 1; }, 10000));

    rask->CloseLink(closed);
    const qsizetype closedSoFar = first.count(closed);
    const qsizetype keptSoFar = first.count(kept);
    const qsizetype otherSoFar = other.count(onOther);
    // Harmless: another instance's id, an id closed already, unknown ids.
    for (const std::int32_t id : {onOther, closed, 0, -1, INT32_MAX})
        rask->CloseLink(id);

    // While the kept link and the other instance's link deliver three more
    // values each, the closed one delivers none, queued ones included.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return first.count(kept) >= keptSoFar + 3 && other.count(onOther) >= otherSoFar + 3;
        },
        10000));
    EXPECT_EQ(first.count(closed), closedSoFar);

    const std::int32_t reopened = rask->AttachLink(a);
    EXPECT_GT(reopened, *ids.rbegin());
}

TEST(TangoRaskServers, DestroyingWithALinkBlockedOnAHungServerReturnsAndEndsItsThread) {
    if (!TangoTestServer::available())
        GTEST_SKIP() << "TangoTest (package tango-test) is not installed";
    TangoTestServer server(QStringLiteral("t4/hunglink/1"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // No TANGO database, whatever the machine's tangorc names: a slow one
    // would keep the route check's thread in the count for a while.
    const testing::ScopedEnv noDatabase("TANGO_HOST", "");
    {
        // The TANGO client is up (its own threads included) before counting.
        const auto warmUp = makeRask(server.directoryEntry());
        address(*warmUp, QStringLiteral("t4/hunglink/1"), QStringLiteral("long_scalar"));
        std::int32_t number = 0;
        ASSERT_EQ(warmUp->Execute(number), 0) << warmUp->LastErrorText().toStdString();
    }
    const qsizetype baseline = threadCount();

    server.suspend();
    auto rask = makeRask(server.directoryEntry());
    address(*rask, QStringLiteral("t4/hunglink/1"), QStringLiteral("long_scalar"), "POLL");
    rask->AccessInterval(100);
    std::int32_t counter = kSentinel;
    const std::int32_t id = rask->AttachLink(counter);
    ASSERT_GT(id, 0);
    EXPECT_GT(threadCount(), baseline);
    {
        // The link's first call now waits on the stopped server.
        HangGuard guard("destroying an instance with a blocked link", 15s);
        rask.reset();
    }
    // The thread ends when its blocked call gives up on the server (about 5 s
    // for a first contact); the wait only bounds a thread that never ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= baseline; }, 30000))
        << threadCount() << " threads, " << baseline << " before";
    EXPECT_EQ(counter, kSentinel);
    server.resume();
}

// TANGO_HOST names a database that accepts connections and never answers.
// A pair listed in the directory is read from its own server; the database
// is only asked whether it registers that pair too, and the first contact
// does not wait out a database that does not say. A pair that is not listed
// needs the database, and its first contact fails once TANGO gives up on it.
// The figures show how long each first contact held its caller.
TEST(TangoRaskRoute, FirstContactWhileTheDatabaseNeverAnswers) {
    if (!TangoTestServer::available())
        GTEST_SKIP() << "TangoTest (package tango-test) is not installed";
    TangoTestServer server(QStringLiteral("t5/route/1"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.writeInteger(QStringLiteral("long_scalar_w"), 6161));
    SilentListener database;
    ASSERT_GT(database.port(), 0);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(database.port());
    const testing::ScopedEnv tangoHost("TANGO_HOST", host.constData());

    struct Case {
        const char* route;
        QString directory;
        const char* device; // a pair of its own: the route is told once per pair
    };
    const Case cases[] = {
        {"listed in the directory", server.directoryEntry(), "t5/route/1"},
        {"through the database", QString(), "t6/unlisted/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        const auto rask = makeRask(c.directory);
        address(*rask, QString::fromLatin1(c.device), QStringLiteral("long_scalar_w"));
        std::int32_t number = kSentinel;
        std::int32_t code = -1;
        QElapsedTimer clock;
        clock.start();
        {
            HangGuard guard("first contact while the database never answers", 15s);
            code = rask->Execute(number);
        }
        std::printf("[ figures  ] first contact of a pair %s, silent database: %lld ms\n", c.route,
                    static_cast<long long>(clock.elapsed()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return database.contacted(); }, 10000))
            << "the database was never asked";
        if (c.directory.isEmpty()) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(number, kSentinel);
            EXPECT_TRUE(rask->LastErrorText().startsWith(QStringLiteral("API_DeviceTimedOut")))
                << rask->LastErrorText().toStdString();
            EXPECT_TRUE(rask->LastErrorText().contains(QStringLiteral("API_CantConnectToDatabase")))
                << rask->LastErrorText().toStdString();
        } else {
            EXPECT_EQ(code, 0) << rask->LastErrorText().toStdString();
            EXPECT_EQ(number, 6161);
        }
    }
}

// The program ends, through its application object as the panel does, while
// the database check of its first contact still waits for a database that
// never answers: the check's thread is joined, nothing crashes, the status is
// the program's own. The figure is how long the end waited for the check.
TEST(TangoRaskRoute, ProgramEndsCleanlyWhileTheDatabaseCheckWaits) {
    if (!TangoTestServer::available())
        GTEST_SKIP() << "TangoTest (package tango-test) is not installed";
    TangoTestServer server(QStringLiteral("t7/exit/1"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.writeInteger(QStringLiteral("long_scalar_w"), 5151));
    SilentListener database;
    ASSERT_GT(database.port(), 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TANGO_HOST"), QStringLiteral("127.0.0.1:%1").arg(database.port()));
    env.insert(QStringLiteral("TARNWICK_DEVICE_SERVERS"), server.directoryEntry());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwick.access.info=true"));
    child.setProcessEnvironment(env);
    HangGuard guard("a program ending while its database check waits", 60s);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--first-contact-then-end"), QStringLiteral("t7/exit/1")});
    ASSERT_TRUE(child.waitForFinished(45000)) << child.errorString().toStdString();
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    // "CODE VALUE ENDED_MS": the read, and how long the end took.
    const QStringList words = out.split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 3) << out.toStdString() << err.toStdString();
    EXPECT_EQ(words[0], QStringLiteral("0"));
    EXPECT_EQ(words[1], QStringLiteral("5151"));
    // The first contact went on while the check still waited for the database.
    EXPECT_TRUE(err.contains(QStringLiteral("has not said within"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("is both in"))) << err.toStdString();
    EXPECT_TRUE(database.contacted());
    std::printf("[ figures  ] end of a program whose database check waits: %s ms\n",
                qPrintable(words[2]));
}

// The child of ProgramEndsCleanlyWhileTheDatabaseCheckWaits: one instance's
// first contact with `device`, then the end of the program, timed from the
// instance's destruction to the application object's. Prints
// "CODE VALUE ENDED_MS".
int firstContactThenEnd(int argc, char** argv) {
    const QString device = QString::fromLatin1(argv[2]);
    std::int32_t code = -1;
    std::int32_t number = kSentinel;
    QElapsedTimer clock;
    {
        QCoreApplication app(argc, argv);
        registerTangoRask();
        auto rask = createRask(kRaskProgId);
        address(*rask, device, QStringLiteral("long_scalar_w"));
        code = rask->Execute(number);
        clock.start();
        rask.reset();
    }
    std::printf("%d %d %lld\n", code, number, static_cast<long long>(clock.elapsed()));
    return 0;
}

} // namespace
} // namespace tarnwick::test

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-contact-then-end") == 0)
        return tarnwick::test::firstContactThenEnd(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
