/*
 * Builds the TANGO name of a device from three name parts and the directory of listed servers. The
 * setters only store a part and mark what it makes stale. update() then redoes the pair half if
 * context or server changed, and after it the device half, which joins the stored prefix, the
 * device and the stored suffix. Name and error text follow the setters only once update() has run.
 */
#include "access/tango/address/DeviceAddress.h"

#include "access/tango/address/NameCheck.h"

#include <utility>

namespace tarnwick::tango {

DeviceAddress::DeviceAddress(DeviceServerDirectory directory) : m_directory(std::move(directory)) {}

void DeviceAddress::setContext(const QString& value) {
    if (m_context == value)
        return;
    m_context = value;
    // update() looks at m_pairDirty only while m_dirty is set, so a changed pair must raise both.
    m_dirty = m_pairDirty = true;
}

void DeviceAddress::setServer(const QString& value) {
    if (m_server == value)
        return;
    m_server = value;
    m_dirty = m_pairDirty = true;
}

void DeviceAddress::setDevice(const QString& value) {
    if (m_device == value)
        return;
    m_device = value;
    m_dirty = true;
}

bool DeviceAddress::update() {
    if (!m_dirty)
        return false;
    // resolve() reads the prefix, suffix and error texts that resolvePair() leaves behind, so the
    // pair comes first.
    if (m_pairDirty)
        resolvePair();
    resolve();
    return true;
}

void DeviceAddress::resolvePair() {
    m_pairDirty = false;
    m_pairNameError.clear();
    m_pairLookupError.clear();
    m_namePrefix.clear();
    m_nameSuffix.clear();
    static const QString kContext = QStringLiteral("device context");
    static const QString kServer = QStringLiteral("device server");
    m_pairNameError = checkNamePart(kContext, m_context);
    if (m_pairNameError.isEmpty())
        m_pairNameError = checkNamePart(kServer, m_server);
    if (!m_pairNameError.isEmpty())
        return;
    const auto lookup = m_directory.find(m_context, m_server);
    const QString pair = m_context + QLatin1Char('/') + m_server;
    switch (lookup.kind) {
    case DeviceServerDirectory::Lookup::Kind::Invalid:
        m_pairLookupError = lookup.error;
        return;
    case DeviceServerDirectory::Lookup::Kind::Listed:
        m_route = {true, lookup.endpoint, m_directory.source()};
        m_namePrefix = QStringLiteral("tango://%1:%2/%3/")
                           .arg(lookup.endpoint.host)
                           .arg(lookup.endpoint.port)
                           .arg(pair)
                           .toStdString();
        m_nameSuffix = "#dbase=no";
        break;
    case DeviceServerDirectory::Lookup::Kind::NotListed:
        m_route = {};
        m_namePrefix = (pair + QLatin1Char('/')).toStdString();
        break;
    }
    m_pairLabel = pair;
    m_pairKey = m_pairLabel.toUpper().toStdString();
}

void DeviceAddress::resolve() {
    m_dirty = false;
    m_deviceName.clear();
    m_error = m_pairNameError;
    if (!m_error.isEmpty())
        return;
    static const QString kDevice = QStringLiteral("device name");
    m_error = checkNamePart(kDevice, m_device);
    if (!m_error.isEmpty())
        return;
    m_error = m_pairLookupError;
    if (!m_error.isEmpty())
        return;
    // Checked names are ASCII: copied byte for byte.
    m_deviceName.reserve(m_namePrefix.size() + std::size_t(m_device.size()) + m_nameSuffix.size());
    m_deviceName = m_namePrefix;
    for (const QChar c : m_device)
        m_deviceName.push_back(char(c.unicode()));
    m_deviceName += m_nameSuffix;
}

} // namespace tarnwick::tango
