#pragma once

#include "access/Rask.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace tarnwick::testing {

using Value = std::variant<std::int32_t, QString>;

class ScriptedRask;

// A control system for tests, standing in for the transport behind the access
// component. While it lives, every instance the panel asks for is a
// ScriptedRask bound to it. It answers reads from a small device table,
// records every put and call of every instance in order, and can be told to
// fail reads, return write codes, script read-back values and deliver link
// values. It may be used from several threads.
class ScriptedEngine {
public:
    ScriptedEngine();
    ~ScriptedEngine();
    ScriptedEngine(const ScriptedEngine&) = delete;
    ScriptedEngine& operator=(const ScriptedEngine&) = delete;

    // --- The device table (devices of the device server at address()) ---
    void setAddress(const QString& context, const QString& server);
    void set(const QString& device, const QString& property, Value value);
    std::optional<Value> get(const QString& device, const QString& property) const;

    // Convenience: camera j / server j with their properties; keeps NumCameras
    // and NumServers on MPServer equal to the highest index added.
    struct Camera {
        QString name;
        std::int32_t isOnMultiplexer = 1;
        std::int32_t inputPort = 0;
        QString camId;
        QString dedicatedServerId;
    };
    struct Server {
        QString name;
        QString serverId;
        QString curCamId;
        std::int32_t isOnMultiplexer = 1;
        std::int32_t outputPort = 0;
    };
    void addCamera(std::int32_t index, const Camera& camera);
    void addServer(std::int32_t index, const Server& server);

    // --- Faults and scripts ---
    // The read of device.property fails with this code and text and leaves
    // the receiver as it was (or writes `written` into it when given).
    void failRead(const QString& device, const QString& property, std::int32_t code,
                  const QString& text, std::optional<Value> written = std::nullopt);
    void clearFaults();
    // Every transfer fails, as with a device server that is gone.
    void setUnreachable(bool unreachable, const QString& text = QStringLiteral("unreachable"));
    // Completion code of writes to a property (0 when not set).
    void setWriteCode(const QString& property, std::int32_t code);
    // Values returned by successive reads of SelectReadback; once used up,
    // reads answer from the device table.
    void scriptReadbacks(std::initializer_list<std::int32_t> values);
    void scriptReadbacks(const std::vector<std::int32_t>& values);
    // Called at every Execute with the transfer's description (see transfers()).
    std::function<void(const QString& transfer)> onTransfer;

    // --- Links ---
    // The next link identifier that AttachLink hands out (then counting up).
    void setNextLinkId(std::int32_t id) { m_nextLinkId = id; }
    // Delivers a value on the most recently attached link that is still open:
    // stores it in the bound variable (status 0 only), then raises LinkEvent.
    // `asLinkId` raises the event with another identifier than the link's.
    // Returns false when no link is open.
    bool deliver(std::int32_t value, std::int32_t status = 0,
                 std::optional<std::int32_t> asLinkId = std::nullopt);
    int openLinks() const;

    // --- What happened ---
    // Every put and call, in order: "RASK1.DeviceName Camera001",
    // "RASK1.Execute", "RASK2.AttachLink", "RASK2.CloseLink 7", ...
    QStringList journal() const {
        const std::lock_guard lock(m_mutex);
        return m_journal;
    }
    // Every Execute as "read MPServer.NumCameras", "write MPServer.Select 1",
    // with the mode for reads other than READ: "read(READ.CONNECT) ...".
    QStringList transfers() const {
        const std::lock_guard lock(m_mutex);
        return m_transfers;
    }
    QStringList reads() const;  // the transfers that are reads, without "read "
    QStringList writes() const; // the transfers that are writes, without "write "
    void clearRecords();
    int instancesCreated() const {
        const std::lock_guard lock(m_mutex);
        return m_instancesCreated;
    }
    int instancesAlive() const {
        const std::lock_guard lock(m_mutex);
        return m_instancesAlive;
    }

private:
    friend class ScriptedRask;
    struct Link {
        QPointer<ScriptedRask> owner;
        std::int32_t* variable = nullptr;
        bool open = true;
    };
    struct Fault {
        std::int32_t code;
        QString text;
        std::optional<Value> written;
    };

    // The panel's reads and writes come from its worker thread, a test's
    // looks from the test's; a test's callbacks may call back in.
    mutable std::recursive_mutex m_mutex;
    QString m_context = QStringLiteral("ZELB");
    QString m_server = QStringLiteral("VIDMUX");
    std::map<QString, std::map<QString, Value>> m_devices;
    std::map<QString, Fault> m_faults;
    std::map<QString, std::int32_t> m_writeCodes;
    std::deque<std::int32_t> m_readbacks;
    bool m_unreachable = false;
    QString m_unreachableText;
    std::map<std::int32_t, Link> m_links;
    std::int32_t m_nextLinkId = 1;
    QStringList m_journal;
    QStringList m_transfers;
    int m_instancesCreated = 0;
    int m_instancesAlive = 0;
};

// One access-component instance bound to a ScriptedEngine.
class ScriptedRask : public Rask {
    Q_OBJECT
public:
    explicit ScriptedRask(ScriptedEngine& engine);
    ~ScriptedRask() override;

    void DeviceContext(const QString& value) override;
    void DeviceServer(const QString& value) override;
    void DeviceName(const QString& value) override;
    void DeviceProperty(const QString& value) override;
    void AccessMode(const QString& value) override;
    void AccessInterval(std::int16_t value) override;
    void Protocol(const QString& value) override;
    std::int32_t Execute(std::int32_t& receiver) override;
    std::int32_t Execute(QString& receiver) override;
    std::int32_t Execute(QString& reply, const QString& value) override;
    std::int32_t Execute(std::int32_t& reply, std::int32_t value) override;
    QString LastErrorText() override;
    QString RouteDescription() override { return QStringLiteral("scripted"); }
    std::int32_t AttachLink(std::int32_t& variable) override;
    void CloseLink(std::int32_t linkId) override;

    void raiseLinkEvent(std::int32_t linkId, std::int32_t status) {
        emit LinkEvent(linkId, status);
    }

private:
    void record(const QString& entry);
    std::int32_t read(Value& receiver, bool wantText);
    std::int32_t write(const Value& value);
    std::int32_t fail(std::int32_t code, const QString& text);

    ScriptedEngine& m_engine;
    QString m_context, m_server, m_device, m_property, m_mode;
    QString m_lastError;
};

} // namespace tarnwick::testing
