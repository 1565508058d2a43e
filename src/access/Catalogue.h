#pragma once

#include <QString>

#include <cstdint>

// The devices and properties of the multiplexer's device server: every name
// the panel addresses, in one place, with the blank prefill of each text read.
namespace tarnwick::catalogue {

inline const QString kCameraPrefix = QStringLiteral("Camera");
inline const QString kServerPrefix = QStringLiteral("Server");
inline const QString kMultiplexerDeviceName = QStringLiteral("MPServer");

inline const QString kDefaultContext = QStringLiteral("ZELB");
inline const QString kDefaultServer = QStringLiteral("VIDMUX");

inline const QString kProtocol = QStringLiteral("OLIX");
inline const QString kModeRead = QStringLiteral("READ");
inline const QString kModeWrite = QStringLiteral("WRITE");
inline const QString kModeReadConnect = QStringLiteral("READ.CONNECT");
inline const QString kModePoll = QStringLiteral("POLL");
inline constexpr std::int16_t kInterval = 1000;
inline constexpr std::int16_t kReadbackInterval = 1001;

// Multiplexer device.
inline const QString kNumCameras = QStringLiteral("NumCameras");
inline const QString kNumServers = QStringLiteral("NumServers");
inline const QString kNewCamID = QStringLiteral("NewCamID");
inline const QString kNewServerID = QStringLiteral("NewServerID");
inline const QString kSelect = QStringLiteral("Select");
inline const QString kSelectReadback = QStringLiteral("SelectReadback");
inline const QString kSomethingChanged = QStringLiteral("SomethingChanged");

// Camera and video-server devices.
inline const QString kName = QStringLiteral("Name");
inline const QString kIsOnMultiplexer = QStringLiteral("IsOnMultiplexer");
inline const QString kMPInputPort = QStringLiteral("MPInputPort");
inline const QString kCamID = QStringLiteral("CamID");
inline const QString kDedicatedServerID = QStringLiteral("DedicatedServerID");
inline const QString kServerID = QStringLiteral("ServerID");
inline const QString kCurCamID = QStringLiteral("CurCamID");
inline const QString kMPOutputPort = QStringLiteral("MPOutputPort");

// The most cameras or video servers a device server may report. Far beyond
// any installation; a larger count is taken for a failed read rather than
// met with that many reads before the window could show.
inline constexpr std::int32_t kMaxDeviceCount = 100000;

// Blank prefills of text receivers.
inline constexpr int kIdWidth = 11;
inline constexpr int kCameraNameWidth = 39;
inline constexpr int kServerNameWidth = 71;

// Prefix and index, with "0" put in front once below 10 and once more below
// 100: Camera007, Camera042, Camera100, Camera1000.
QString deviceName(const QString& prefix, std::int32_t index);

inline QString cameraName(std::int32_t index) {
    return deviceName(kCameraPrefix, index);
}
inline QString serverName(std::int32_t index) {
    return deviceName(kServerPrefix, index);
}

} // namespace tarnwick::catalogue
