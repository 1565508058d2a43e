#pragma once

#include "access/Rask.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace tarnwick::testing {

// One transfer as the panel asked for it.
struct Transfer {
    QString device;
    QString property;
    bool write = false;
};

// What all FaultRask instances of a test share: a hook that runs just before
// a transfer is handed to the real transport (the place to stop or kill the
// simulator at an exact point of a load, refresh or switch), and what the
// transfers took.
struct FaultPlan {
    std::function<void(const Transfer&)> beforeTransfer;
    int transfers = 0;
    int failedTransfers = 0;
    std::int64_t longestTransferMs = 0;
    QString longestTransfer;
};

// An access component that forwards every member to the real TANGO one and
// calls the plan's hook before each transfer. It changes nothing that the
// panel sees: codes, texts, receivers and link events are the transport's.
class FaultRask : public Rask {
public:
    FaultRask(std::unique_ptr<Rask> inner, FaultPlan& plan);

    void DeviceContext(const QString& value) override { m_inner->DeviceContext(value); }
    void DeviceServer(const QString& value) override { m_inner->DeviceServer(value); }
    void DeviceName(const QString& value) override;
    void DeviceProperty(const QString& value) override;
    void AccessMode(const QString& value) override { m_inner->AccessMode(value); }
    void AccessInterval(std::int16_t value) override { m_inner->AccessInterval(value); }
    void Protocol(const QString& value) override { m_inner->Protocol(value); }

    std::int32_t Execute(std::int32_t& receiver) override;
    std::int32_t Execute(QString& receiver) override;
    std::int32_t Execute(QString& reply, const QString& value) override;
    std::int32_t Execute(std::int32_t& reply, std::int32_t value) override;
    QString LastErrorText() override { return m_inner->LastErrorText(); }

    std::int32_t AttachLink(std::int32_t& variable) override {
        return m_inner->AttachLink(variable);
    }
    void CloseLink(std::int32_t linkId) override { m_inner->CloseLink(linkId); }

private:
    template <typename Call> std::int32_t transfer(bool write, Call call);

    std::unique_ptr<Rask> m_inner;
    FaultPlan& m_plan;
    QString m_device;
    QString m_property;
};

// Registers FaultRask, over the TANGO transport, as the component the panel
// creates. The factory keeps one creator per identifier and offers no way to
// wrap the registered one, so the TANGO instances are made here in advance:
// `instances` of them (two per window load). TARNWICK_DEVICE_SERVERS must be
// set before, as the instances read the directory when they are made. Gives
// a function that tells how many are left.
std::function<int()> installFaultRask(FaultPlan& plan, int instances);

} // namespace tarnwick::testing
