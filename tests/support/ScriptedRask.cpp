/*
 * Plays the control system for the panel: the engine holds the device table, faults, links and
 * records, and the instances work on that shared state. An instance collects an address through
 * its puts, and Execute then uses whatever was put last. Each Execute is noted in the journal and
 * the transfer list before its outcome is decided, so failed transfers show up as well. Methods
 * nest while holding the engine's one lock, which therefore has to be recursive. Link events
 * travel the other way, from deliver through the owning instance's signal.
 */
#include "ScriptedRask.h"

#include "access/Catalogue.h"
#include "access/RaskFactory.h"

#include <stdexcept>

namespace tarnwick::testing {

namespace {
QString key(const QString& device, const QString& property) {
    return device + QLatin1Char('.') + property;
}
// Quotes text but not numbers, so a written 1 and a written "1" stay distinct in the transfer
// list.
QString describe(const Value& value) {
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return QString::number(*i);
    return QLatin1Char('"') + std::get<QString>(value) + QLatin1Char('"');
}
} // namespace

// ---------------------------------------------------------------- engine

ScriptedEngine::ScriptedEngine() {
    // The factory captures this engine and each instance keeps a reference to it, so the engine
    // must outlive the instances it hands out. The zero counts set below must exist before
    // addCamera or addServer reads them.
    registerRaskClass(kRaskProgId, [this] { return std::make_unique<ScriptedRask>(*this); });
    set(catalogue::kMultiplexerDeviceName, catalogue::kNumCameras, 0);
    set(catalogue::kMultiplexerDeviceName, catalogue::kNumServers, 0);
    set(catalogue::kMultiplexerDeviceName, catalogue::kSelectReadback, 0);
    set(catalogue::kMultiplexerDeviceName, catalogue::kSomethingChanged, 0);
}

ScriptedEngine::~ScriptedEngine() {
    unregisterRaskClass(kRaskProgId);
}

// Reads compare an instance's context and server with this pair and fail with code 3 when either
// differs.
void ScriptedEngine::setAddress(const QString& context, const QString& server) {
    const std::lock_guard lock(m_mutex);
    m_context = context;
    m_server = server;
}

void ScriptedEngine::set(const QString& device, const QString& property, Value value) {
    const std::lock_guard lock(m_mutex);
    m_devices[device][property] = std::move(value);
}

// An empty result means that the device or property was never set, which differs from a stored 0
// or empty text; read() turns it into code 4.
std::optional<Value> ScriptedEngine::get(const QString& device, const QString& property) const {
    const std::lock_guard lock(m_mutex);
    const auto d = m_devices.find(device);
    if (d == m_devices.end())
        return std::nullopt;
    const auto p = d->second.find(property);
    if (p == d->second.end())
        return std::nullopt;
    return p->second;
}

void ScriptedEngine::addCamera(std::int32_t index, const Camera& c) {
    // Held across all the nested set() calls, so that another thread cannot read a half-entered
    // camera.
    const std::lock_guard lock(m_mutex);
    namespace cat = catalogue;
    const QString device = cat::cameraName(index);
    set(device, cat::kName, c.name);
    set(device, cat::kIsOnMultiplexer, c.isOnMultiplexer);
    set(device, cat::kMPInputPort, c.inputPort);
    set(device, cat::kCamID, c.camId);
    set(device, cat::kDedicatedServerID, c.dedicatedServerId);
    // Needs the count to be present as a number. The highest index wins whatever the order: adding
    // 5 and then 2 leaves 5, and adding only 5 also gives 5, with no devices behind 1 to 4.
    const auto count = std::get<std::int32_t>(*get(cat::kMultiplexerDeviceName, cat::kNumCameras));
    set(cat::kMultiplexerDeviceName, cat::kNumCameras, std::max(count, index));
}

void ScriptedEngine::addServer(std::int32_t index, const Server& s) {
    const std::lock_guard lock(m_mutex);
    namespace cat = catalogue;
    const QString device = cat::serverName(index);
    set(device, cat::kName, s.name);
    set(device, cat::kServerID, s.serverId);
    set(device, cat::kCurCamID, s.curCamId);
    set(device, cat::kIsOnMultiplexer, s.isOnMultiplexer);
    set(device, cat::kMPOutputPort, s.outputPort);
    // Same rule as for cameras: the count is the highest server index, not the number of servers
    // added.
    const auto count = std::get<std::int32_t>(*get(cat::kMultiplexerDeviceName, cat::kNumServers));
    set(cat::kMultiplexerDeviceName, cat::kNumServers, std::max(count, index));
}

void ScriptedEngine::failRead(const QString& device, const QString& property, std::int32_t code,
                              const QString& text, std::optional<Value> written) {
    const std::lock_guard lock(m_mutex);
    // Keyed by device and property together and kept for repeated reads until clearFaults; a
    // second fault for the same pair replaces the first.
    m_faults[key(device, property)] = Fault{code, text, std::move(written)};
}

// Ends read faults and unreachability only; write codes and queued read-backs stay in force.
void ScriptedEngine::clearFaults() {
    const std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_unreachable = false;
}

void ScriptedEngine::setUnreachable(bool unreachable, const QString& text) {
    const std::lock_guard lock(m_mutex);
    m_unreachable = unreachable;
    m_unreachableText = text;
}

void ScriptedEngine::setWriteCode(const QString& property, std::int32_t code) {
    const std::lock_guard lock(m_mutex);
    // Keyed by the property alone, so the code applies to that property on every device; setting 0
    // lets writes through again.
    m_writeCodes[property] = code;
}

void ScriptedEngine::scriptReadbacks(std::initializer_list<std::int32_t> values) {
    const std::lock_guard lock(m_mutex);
    // Replaces what is left of an earlier script instead of adding to it; an empty list returns
    // reads to the device table.
    m_readbacks.assign(values.begin(), values.end());
}

void ScriptedEngine::scriptReadbacks(const std::vector<std::int32_t>& values) {
    const std::lock_guard lock(m_mutex);
    m_readbacks.assign(values.begin(), values.end());
}

bool ScriptedEngine::deliver(std::int32_t value, std::int32_t status,
                             std::optional<std::int32_t> asLinkId) {
    QPointer<ScriptedRask> owner;
    std::int32_t linkId = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Walks from the highest link id down, which is the newest link as long as ids count up,
        // and stops at the first one that is open and whose owner still exists.
        for (auto it = m_links.rbegin(); it != m_links.rend() && !owner; ++it) {
            Link& link = it->second;
            if (!link.open || !link.owner)
                continue;
            // Stored before the event is raised, so a handler finds the new value in its variable;
            // with a status other than 0 the old value stays.
            if (status == 0)
                *link.variable = value;
            owner = link.owner;
            // Only the announced id changes: with link 1 open, deliver(5, 0, 9) still stores 5 in
            // the variable of link 1 but raises the event for 9.
            linkId = asLinkId.value_or(it->first);
        }
    }
    // Raised unlocked: the handlers read the engine, from this thread.
    if (owner)
        owner->raiseLinkEvent(linkId, status);
    return owner != nullptr;
}

int ScriptedEngine::openLinks() const {
    const std::lock_guard lock(m_mutex);
    int open = 0;
    // Closed links keep their entry in the map, so its size would count too many.
    for (const auto& [id, link] : m_links)
        open += (link.open && link.owner) ? 1 : 0;
    return open;
}

QStringList ScriptedEngine::reads() const {
    const std::lock_guard lock(m_mutex);
    QStringList result;
    for (const QString& t : m_transfers)
        if (t.startsWith(QLatin1String("read")))
            result.append(t.mid(t.indexOf(QLatin1Char(' ')) + 1));
    return result;
}

QStringList ScriptedEngine::writes() const {
    const std::lock_guard lock(m_mutex);
    QStringList result;
    for (const QString& t : m_transfers)
        if (t.startsWith(QLatin1String("write ")))
            result.append(t.mid(6));
    return result;
}

void ScriptedEngine::clearRecords() {
    const std::lock_guard lock(m_mutex);
    m_journal.clear();
    m_transfers.clear();
}

// ---------------------------------------------------------------- instance

ScriptedRask::ScriptedRask(ScriptedEngine& engine) : m_engine(engine) {
    ++m_engine.m_instancesCreated;
    ++m_engine.m_instancesAlive;
}

ScriptedRask::~ScriptedRask() {
    --m_engine.m_instancesAlive;
    // Closes the links this instance owned, so that deliver() no longer writes through their
    // variable pointers.
    for (auto& [id, link] : m_engine.m_links)
        if (link.owner == this)
            link.open = false;
}

void ScriptedRask::record(const QString& entry) {
    const std::lock_guard lock(m_engine.m_mutex);
    // The prefix is the object name at the time of the call, so an instance has to be named before
    // its first put to be recognisable here.
    m_engine.m_journal.append(objectName() + QLatin1Char('.') + entry);
}

void ScriptedRask::DeviceContext(const QString& v) {
    const std::lock_guard lock(m_engine.m_mutex);
    m_context = v;
    record(QStringLiteral("DeviceContext ") + v);
}
void ScriptedRask::DeviceServer(const QString& v) {
    const std::lock_guard lock(m_engine.m_mutex);
    m_server = v;
    record(QStringLiteral("DeviceServer ") + v);
}
void ScriptedRask::DeviceName(const QString& v) {
    const std::lock_guard lock(m_engine.m_mutex);
    m_device = v;
    record(QStringLiteral("DeviceName ") + v);
}
void ScriptedRask::DeviceProperty(const QString& v) {
    const std::lock_guard lock(m_engine.m_mutex);
    m_property = v;
    record(QStringLiteral("DeviceProperty ") + v);
}
void ScriptedRask::AccessMode(const QString& v) {
    const std::lock_guard lock(m_engine.m_mutex);
    m_mode = v;
    record(QStringLiteral("AccessMode ") + v);
}
// Journalled only: neither the interval nor the protocol influences a transfer.
void ScriptedRask::AccessInterval(std::int16_t v) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("AccessInterval ") + QString::number(v));
}
void ScriptedRask::Protocol(const QString& v) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("Protocol ") + v);
}

// Keeps the text for LastErrorText and hands the code back, so callers can return both in one
// step. A later success does not clear the text.
std::int32_t ScriptedRask::fail(std::int32_t code, const QString& text) {
    const std::lock_guard lock(m_engine.m_mutex);
    m_lastError = text;
    return code;
}

// The checks run in a fixed order: unreachable (2), wrong address (3), scripted fault (its own
// code), missing property (4), wrong type (5). The first that applies decides, and the receiver
// changes only on success or when a fault supplies a value.
std::int32_t ScriptedRask::read(Value& receiver, bool wantText) {
    const std::lock_guard lock(m_engine.m_mutex);
    const QString what = m_device + QLatin1Char('.') + m_property;
    m_engine.m_transfers.append((m_mode == QLatin1String("READ")
                                     ? QStringLiteral("read ")
                                     : QStringLiteral("read(") + m_mode + QStringLiteral(") ")) +
                                what);
    // Runs before the checks and with the lock held, so the callback can still decide this very
    // transfer: calling setUnreachable(true) in it makes this read return 2.
    if (m_engine.onTransfer)
        m_engine.onTransfer(m_engine.m_transfers.last());
    if (m_engine.m_unreachable)
        return fail(2, m_engine.m_unreachableText);
    if (m_context != m_engine.m_context || m_server != m_engine.m_server)
        return fail(3,
                    QStringLiteral("no device server /") + m_context + QLatin1Char('/') + m_server);
    if (const auto f = m_engine.m_faults.find(what); f != m_engine.m_faults.end()) {
        if (f->second.written)
            receiver = *f->second.written;
        return fail(f->second.code, f->second.text);
    }
    std::optional<Value> value;
    // Applies to this property on whichever device is addressed. A read that failed in a check
    // above uses up no scripted value, whereas one that fails on the type below does.
    if (m_property == catalogue::kSelectReadback && !m_engine.m_readbacks.empty()) {
        value = m_engine.m_readbacks.front();
        m_engine.m_readbacks.pop_front();
    } else {
        value = m_engine.get(m_device, m_property);
    }
    if (!value)
        return fail(4, QStringLiteral("no property ") + what);
    if (std::holds_alternative<QString>(*value) != wantText)
        return fail(5, QStringLiteral("wrong type for ") + what);
    receiver = *value;
    return 0;
}

std::int32_t ScriptedRask::write(const Value& value) {
    const std::lock_guard lock(m_engine.m_mutex);
    const QString what = m_device + QLatin1Char('.') + m_property;
    m_engine.m_transfers.append(QStringLiteral("write ") + what + QLatin1Char(' ') +
                                describe(value));
    if (m_engine.onTransfer)
        m_engine.onTransfer(m_engine.m_transfers.last());
    if (m_engine.m_unreachable)
        return fail(2, m_engine.m_unreachableText);
    if (const auto c = m_engine.m_writeCodes.find(m_property);
        c != m_engine.m_writeCodes.end() && c->second != 0)
        return fail(c->second, QStringLiteral("write refused: ") + what);
    // Changes just the addressed property, creating it if needed. A written Select does not move
    // SelectReadback; a test sets or scripts that itself.
    m_engine.set(m_device, m_property, value);
    return 0;
}

std::int32_t ScriptedRask::Execute(std::int32_t& receiver) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("Execute"));
    // Starts from the caller's value, so a failed read hands it back unchanged: a receiver of 7
    // stays 7, also when a fault supplies text instead of a number.
    Value v = receiver;
    const std::int32_t code = read(v, false);
    if (const auto* i = std::get_if<std::int32_t>(&v))
        receiver = *i;
    return code;
}

std::int32_t ScriptedRask::Execute(QString& receiver) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("Execute"));
    Value v = receiver;
    const std::int32_t code = read(v, true);
    if (const auto* s = std::get_if<QString>(&v))
        receiver = *s;
    return code;
}

std::int32_t ScriptedRask::Execute(QString& reply, const QString& value) {
    const std::lock_guard lock(m_engine.m_mutex);
    // Notes the reply as the caller passed it in; the write never assigns to it.
    record(QStringLiteral("Execute reply=\"") + reply + QStringLiteral("\" value=\"") + value +
           QLatin1Char('"'));
    return write(value);
}

std::int32_t ScriptedRask::Execute(std::int32_t& reply, std::int32_t value) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("Execute reply=") + QString::number(reply) + QStringLiteral(" value=") +
           QString::number(value));
    return write(value);
}

QString ScriptedRask::LastErrorText() {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("LastErrorText"));
    return m_lastError;
}

// Succeeds even while the engine is unreachable and leaves the variable as it is until a value is
// delivered. Only the pointer is kept, so the variable must live until the link is closed.
std::int32_t ScriptedRask::AttachLink(std::int32_t& variable) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("AttachLink"));
    const std::int32_t id = m_engine.m_nextLinkId++;
    m_engine.m_links[id] = {this, &variable, true};
    return id;
}

void ScriptedRask::CloseLink(std::int32_t linkId) {
    const std::lock_guard lock(m_engine.m_mutex);
    record(QStringLiteral("CloseLink ") + QString::number(linkId));
    // An unknown id is journalled but otherwise ignored, and closing a link twice has no further
    // effect.
    if (const auto it = m_engine.m_links.find(linkId); it != m_engine.m_links.end())
        it->second.open = false;
}

} // namespace tarnwick::testing
