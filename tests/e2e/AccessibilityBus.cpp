/*
 * Runs a private D-Bus daemon and reads a panel's window through blocking AT-SPI calls made on it.
 * start() launches the daemon, takes its address, connects under kConnectionName and serves
 * org.a11y.Bus from m_serviceThread; exportTo() hands that address to a panel's environment, so it
 * has to follow start(). readRows() and readLog() look the window up afresh on each call: from
 * process id to bus name, to the children of the accessible root, to the shown window with the
 * right title. Their calls go through a Tree, which keeps its first failure and skips what
 * follows, so a reader can check failed() once at the end.
 */
#include "AccessibilityBus.h"

#include "window_parts/layout/Form1Controls.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRect>

#include <algorithm>

namespace tarnwick::testing {

namespace {

// QtDBus finds an open connection by this name, which is how the destructor and panelWindow()
// reach the one start() opened without a member for it.
const QString kConnectionName = QStringLiteral("random-operator-accessibility");
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// A call to a panel whose event loop is busy fails after this long; the
// caller asks again once the panel answers.
constexpr int kCallMs = 5000;
// The message log's accessible name (src/window_parts/layout/Form1Layout.cpp).
const QString kLogName = QStringLiteral("Messages");
// AT-SPI state bits (atspi-constants.h).
constexpr int kStateEnabled = 8;
constexpr int kStateVisible = 30;

// An object reference as GetChildren returns it: the owner's bus name and the object's path there.
struct Node {
    QString service;
    QString path;
};

// The AT-SPI calls the reader needs, against one application's connection.
// Only interfaces an object lists are asked: Qt 6.4 ends the whole program
// when a client asks a widget without a value for org.a11y.atspi.Value.
class Tree {
public:
    // callMs bounds each single call, not the whole reading.
    Tree(QDBusConnection bus, QString service, int callMs)
        : m_bus(std::move(bus)), m_service(std::move(service)), m_callMs(callMs) {}

    bool failed() const { return !m_why.isEmpty(); }
    const QString& why() const { return m_why; }

    // Unpacks an array of (bus name, object path) structures. An empty list means no children or a
    // failed call; failed() tells which.
    QList<Node> children(const QString& path) {
        QList<Node> nodes;
        const QDBusArgument arg = firstArgument(call(path, kAccessible, "GetChildren"));
        if (failed() || arg.currentType() != QDBusArgument::ArrayType)
            return nodes;
        arg.beginArray();
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath child;
            arg.beginStructure();
            arg >> service >> child;
            arg.endStructure();
            nodes.append({service, child.path()});
        }
        arg.endArray();
        return nodes;
    }
    // Properties.Get wraps its value in a D-Bus variant, hence the second unwrapping. A failed
    // call gives an empty string.
    QString name(const QString& path) {
        const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        "Get", {kAccessible, QStringLiteral("Name")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    // Empty after a failure, so it then matches none of the role names the readers compare with.
    QString role(const QString& path) {
        return call(path, kAccessible, "GetRoleName").arguments().value(0).toString();
    }
    // The states come as an array of 32-bit words, lowest bits first. With words {0x40000100, 0},
    // bit 30 is word 0 shifted right by 30, which gives 1, and bit 8 gives 1 as well. A word that
    // is absent counts as 0, so a failed call reads as "state not set".
    bool hasState(const QString& path, int bit) {
        const QVariant value = call(path, kAccessible, "GetState").arguments().value(0);
        QList<uint> words;
        // The array can arrive still marshalled, to be walked by hand, or already converted to a
        // list; both forms end up in words.
        if (value.canConvert<QDBusArgument>()) {
            const QDBusArgument arg = value.value<QDBusArgument>();
            arg.beginArray();
            while (!arg.atEnd()) {
                uint word = 0;
                arg >> word;
                words.append(word);
            }
            arg.endArray();
        } else {
            words = value.value<QList<uint>>();
        }
        return (words.value(bit / 32) >> (bit % 32)) & 1u;
    }
    // Screen coordinates.
    QRect extents(const QString& path) {
        // The cast fixes the D-Bus type: GetExtents takes an unsigned integer, and a plain 0 would
        // be sent as a signed one.
        const QDBusArgument arg =
            firstArgument(call(path, QStringLiteral("org.a11y.atspi.Component"), "GetExtents",
                               {QVariant::fromValue(uint(0))}));
        if (failed() || arg.currentType() != QDBusArgument::StructureType)
            return {};
        int x = 0, y = 0, w = 0, h = 0;
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
        return QRect(x, y, w, h);
    }
    QString text(const QString& path) {
        // From offset 0 to -1, which AT-SPI takes as the end of the text.
        return call(path, QStringLiteral("org.a11y.atspi.Text"), "GetText", {0, -1})
            .arguments()
            .value(0)
            .toString();
    }

private:
    QDBusMessage call(const QString& path, const QString& interface, const char* method,
                      const QVariantList& arguments = {}) {
        // After one failure no further call is sent, so a panel that hangs costs one timeout
        // instead of one per object. The empty message has no arguments, and the methods above
        // turn that into empty values.
        if (failed())
            return {};
        QDBusMessage message =
            QDBusMessage::createMethodCall(m_service, path, interface, QString::fromLatin1(method));
        message.setArguments(arguments);
        // Blocks this thread without running its event loop.
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_callMs);
        // Errors and timeouts both end here. The text is never empty, since it holds the interface
        // and method, and failed() relies on that.
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_why = QStringLiteral("%1.%2 on %3: %4")
                        .arg(interface, QString::fromLatin1(method), path, reply.errorMessage());
        return reply;
    }
    static QDBusArgument firstArgument(const QDBusMessage& reply) {
        return reply.arguments().value(0).value<QDBusArgument>();
    }

    QDBusConnection m_bus;
    QString m_service;
    int m_callMs;
    // Empty while the calls succeed; set by the first that fails and not reset, so a Tree that has
    // failed stays failed.
    QString m_why;
};

// A shown top-level window of a panel and the tree it is part of.
struct Window {
    // Kept with the path because a path means something only on the bus name this Tree asks.
    Tree tree;
    QString path;
};

// The shown top-level window titled `caption` of process `pid`; nothing, with
// the reason in `why`, when there is none or the panel does not answer.
std::optional<Window> findWindow(const QDBusConnection& bus, qint64 pid, const QString& caption,
                                 int callMs, QString* why) {
    QDBusConnectionInterface* daemon = bus.interface();
    const QStringList names = daemon->registeredServiceNames().value();
    for (const QString& name : names) {
        // Names with a leading colon are the unique ones, one per connection; the others are
        // aliases and would lead to the same connection twice. The prefix test comes first because
        // servicePid() is a round trip to the daemon.
        if (!name.startsWith(QLatin1Char(':')) || daemon->servicePid(name).value() != pid)
            continue;
        // A new Tree for each name, so that a connection without a tree does not spoil the next
        // one.
        Tree tree(bus, name, callMs);
        // A panel has a session connection too; only one serves the tree.
        const QList<Node> windows = tree.children(kRootPath);
        // A panel that does not answer this first call is passed over as well, and ends in the
        // "serves no accessibility tree" message below.
        if (tree.failed())
            continue;
        // If a call fails here, the remaining windows read as not visible and none matches; the
        // reason is then the Tree's.
        for (const Node& window : windows)
            if (tree.name(window.path) == caption && tree.hasState(window.path, kStateVisible))
                return Window{tree, window.path};
        *why = tree.failed() ? tree.why()
                             : QStringLiteral("no shown window titled \"%1\"").arg(caption);
        return std::nullopt;
    }
    *why = QStringLiteral("process %1 serves no accessibility tree").arg(pid);
    return std::nullopt;
}

// A child widget with its place on the screen, which serves only to sort it.
struct Control {
    QString path;
    QRect at;
};

// The name boxes and combo boxes of one group box, each sorted top to bottom,
// read into rows.
QList<ShownRow> readGroup(Tree& tree, const QString& groupPath) {
    QList<Control> nameBoxes, combos;
    for (const Node& child : tree.children(groupPath)) {
        const QString role = tree.role(child.path);
        if (role == QLatin1String("text"))
            nameBoxes.append({child.path, tree.extents(child.path)});
        else if (role == QLatin1String("combo box"))
            combos.append({child.path, tree.extents(child.path)});
    }
    // Rows are paired by position, not by the order in which the children are listed. Name boxes
    // with tops 40, 10 and 70 become 10, 40, 70, the combo boxes are sorted likewise, and index 0
    // is then the upper row in both lists.
    const auto byTop = [](const Control& a, const Control& b) { return a.at.top() < b.at.top(); };
    std::sort(nameBoxes.begin(), nameBoxes.end(), byTop);
    std::sort(combos.begin(), combos.end(), byTop);

    QList<ShownRow> rows;
    for (int i = 0; i < std::min(nameBoxes.size(), combos.size()) && !tree.failed(); ++i) {
        ShownRow row;
        row.serverShown = tree.hasState(nameBoxes[i].path, kStateEnabled);
        row.serverName = tree.text(nameBoxes[i].path);
        const QString& combo = combos[i].path;
        // The combo box's entries are the items of its list, its one child.
        QList<Node> items;
        for (const Node& list : tree.children(combo))
            if (tree.role(list.path) == QLatin1String("list"))
                items = tree.children(list.path);
        for (const Node& item : items)
            row.entries.append(tree.name(item.path));
        // The shown entry is the combo box's text, as a screen reader reads it.
        if (tree.hasState(combo, kStateEnabled))
            row.camera = tree.text(combo);
        // A call that failed during this pass leaves defaults in the row; readRows() checks
        // failed() and drops the whole result.
        rows.append(row);
    }
    // Unequal counts mean the pairs cannot be relied on. Six name boxes and five combo boxes would
    // still give five rows, which could pass for a complete group; an empty list fails the count
    // check in readRows().
    if (nameBoxes.size() != combos.size() && !tree.failed())
        rows.clear();
    return rows;
}

} // namespace

// Answers org.a11y.Bus.GetAddress with the daemon's own address, as the
// accessibility bus launcher of a desktop session does.
class AccessibilityBus::Service : public QDBusVirtualObject {
public:
    explicit Service(QString address) : m_address(std::move(address)) {}
    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.a11y.Bus\"><method name=\"GetAddress\">"
                              "<arg direction=\"out\" type=\"s\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the call to QtDBus, which answers it with an error.
        if (message.interface() != kBusService || message.member() != QLatin1String("GetAddress"))
            return false;
        connection.send(message.createReply(m_address));
        return true;
    }

private:
    // Set before the object moves to its thread and only read afterwards, so it needs no lock.
    QString m_address;
};

namespace {

// Returns nullopt itself, so that functions with different optional types can note the reason and
// leave in one statement. `why` may be null here.
std::nullopt_t failWith(QString* why, const QString& text) {
    if (why)
        *why = text;
    return std::nullopt;
}

// The panel's window on the bus this object connected to, or nothing with the
// reason in `why`.
std::optional<Window> panelWindow(bool connected, qint64 pid, const QString& caption, int callMs,
                                  QString* why) {
    if (!connected)
        return failWith(why, QStringLiteral("no accessibility bus"));
    // findWindow() writes through its pointer without a test, so it gets a string of its own and
    // the caller's `why` may stay null.
    QString reason;
    auto window = findWindow(QDBusConnection(kConnectionName), pid, caption, callMs, &reason);
    if (!window)
        return failWith(why, reason);
    return window;
}

} // namespace

AccessibilityBus::AccessibilityBus() = default;

AccessibilityBus::~AccessibilityBus() {
    // Set once start() has connected, even if a later step of start() failed. The path is
    // withdrawn before the service object goes away, and the local reference ends with this block,
    // because a connection stays open while references to it remain.
    if (m_connected) {
        QDBusConnection bus(kConnectionName);
        bus.unregisterObject(kBusPath);
        QDBusConnection::disconnectFromBus(kConnectionName);
    }
    // The service handles its calls in this thread, so the thread has to end before the object is
    // deleted. If start() stopped early, the thread never ran and the pointer is null; these three
    // lines then do nothing.
    m_serviceThread.quit();
    m_serviceThread.wait();
    delete m_service;
    // The daemon goes last, after its client has disconnected. Waiting lets QProcess collect the
    // ended child before it is destroyed itself.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

// Each step that fails sets m_error and returns at once; what was started by then is left to the
// destructor.
bool AccessibilityBus::start(const QString& folder) {
    const QString socket = QDir(folder).filePath(QStringLiteral("bus"));
    const QString configPath = QDir(folder).filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    // No service folders: nothing is started on demand; a call to a name
    // nobody owns fails at once.
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                     "<auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n")
                     .arg(socket)
                     .toUtf8());
    // Writes out the buffered text before the daemon opens the file.
    config.close();

    m_daemon.setStandardErrorFile(QDir(folder).filePath(QStringLiteral("dbus-daemon.log")));
    // With --nofork the daemon stays the direct child that kill() reaches. The address goes to
    // standard output, which is read below, while standard error goes to the log file.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon: ") + m_daemon.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    // Waits in slices of 100 ms for a whole line, so that half an address is not taken, and gives
    // up after 20 seconds or when the daemon ends.
    while (!m_daemon.canReadLine() && !deadline.hasExpired() &&
           m_daemon.state() == QProcess::Running)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }

    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kConnectionName);
    m_connected = bus.isConnected();
    if (!m_connected) {
        m_error = QStringLiteral("cannot connect to ") + m_address + QStringLiteral(": ") +
                  bus.lastError().message();
        return false;
    }
    m_service = new Service(m_address);
    // The thread runs before the object is registered, so the first call finds an event loop. It
    // has to be another thread because readers block this one, and a panel may ask for the address
    // meanwhile.
    m_service->moveToThread(&m_serviceThread);
    m_serviceThread.start();
    // The path comes before the name: a client that sees the name already finds the object behind
    // it.
    if (!bus.registerVirtualObject(kBusPath, m_service) || !bus.registerService(kBusService)) {
        m_error = QStringLiteral("cannot serve org.a11y.Bus: ") + bus.lastError().message();
        return false;
    }
    return true;
}

void AccessibilityBus::exportTo(QProcessEnvironment& env) const {
    // As the panel's session bus, this daemon is where Qt asks org.a11y.Bus for the accessibility
    // bus, and the answer is this same address.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // Qt serves its widgets without asking whether a screen reader runs.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // Qt 6.4 announces a bus named here before it listens for the
    // announcement, and then serves nothing: the session bus path works.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
}

std::optional<ShownRows> AccessibilityBus::readRows(qint64 pid, const QString& caption,
                                                    QString* why) const {
    const auto fail = [why](const QString& text) { return failWith(why, text); };
    auto window = panelWindow(m_connected, pid, caption, kCallMs, why);
    if (!window)
        return std::nullopt;
    Tree& tree = window->tree;
    ShownRows rows;
    for (const Node& group : tree.children(window->path)) {
        const QString title = tree.name(group.path);
        if (tree.role(group.path) != QLatin1String("panel"))
            continue;
        // The titles have to match the group boxes of the layout. A box that is not found leaves
        // its list empty, which ends in the count check below.
        if (title == QLatin1String("Multiplexer"))
            rows.ports = readGroup(tree, group.path);
        else if (title == QLatin1String("Dedicated Server(s)"))
            rows.dedicated = readGroup(tree, group.path);
    }
    // Tested before the counts, since a failed call also leaves lists short and its reason says
    // more.
    if (tree.failed())
        return fail(tree.why());
    if (rows.ports.size() != kOutputPortRows || rows.dedicated.size() != kDedicatedRows)
        return fail(QStringLiteral("found %1 output-port rows and %2 dedicated rows")
                        .arg(rows.ports.size())
                        .arg(rows.dedicated.size()));
    return rows;
}

// callMs applies to each AT-SPI call in turn, so the whole reading can take longer.
std::optional<ShownLog> AccessibilityBus::readLog(qint64 pid, const QString& caption, int callMs,
                                                  QString* why) const {
    const auto fail = [why](const QString& text) { return failWith(why, text); };
    auto window = panelWindow(m_connected, pid, caption, callMs, why);
    if (!window)
        return std::nullopt;
    Tree& tree = window->tree;
    ShownLog log;
    log.pid = pid;
    log.window = window->path;
    // The state before the text: see ShownLog::enabled.
    log.enabled = tree.hasState(window->path, kStateEnabled);
    bool found = false;
    for (const Node& child : tree.children(window->path)) {
        // The frame around it has the same name.
        if (tree.failed() || tree.name(child.path) != kLogName ||
            tree.role(child.path) != QLatin1String("text"))
            continue;
        log.text = tree.text(child.path);
        found = true;
        break;
    }
    // Comes before `found`, which is also set when the call for the text itself failed.
    if (tree.failed())
        return fail(tree.why());
    if (!found)
        return fail(QStringLiteral("the window has no control named \"%1\"").arg(kLogName));
    return log;
}

} // namespace tarnwick::testing
