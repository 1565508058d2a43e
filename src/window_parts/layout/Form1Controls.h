#pragma once

#include "window_parts/layout/HiddenStores.h"

#include <QString>
#include <QStringList>

#include <array>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tarnwick {

inline constexpr int kOutputPortRows = 6;
inline constexpr int kDedicatedRows = 5;

// The window's captions: as created ("Tarnwick", also the title of the
// panel's message boxes), and from the start of a load on.
inline const QString kInitialCaption = QStringLiteral("Tarnwick");
inline const QString kFullCaption = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");

// Every control of the main window, as the window is created. Widgets are
// owned by the window (Qt parent/child); the hidden stores are plain values.
// Arrays are indexed by row number minus one: SrvNamePort[0] is SrvNamePort1.
struct Form1Controls {
    QGroupBox* Frame3 = nullptr; // "Multiplexer"
    QGroupBox* Frame1 = nullptr; // "Dedicated Server(s)"
    QGroupBox* Frame2 = nullptr; // "Messages"
    QPlainTextEdit* ErrorMessages = nullptr;
    QPushButton* RefreshButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // Multiplexer group.
    QLabel* Label5 = nullptr;
    QListWidget* CameraList1 = nullptr;
    QLabel* Picture1 = nullptr;
    QLabel* O = nullptr;
    QLabel* Label6 = nullptr;
    std::array<QLabel*, kOutputPortRows> PortNumberLabel{}; // Label7 .. Label12
    std::array<QLineEdit*, kOutputPortRows> SrvNamePort{};
    std::array<QComboBox*, kOutputPortRows> ComboCameraPort{};

    // Dedicated-server group.
    QLabel* Label1 = nullptr;
    QListWidget* DedicatedCameraList = nullptr;
    QLabel* Label2 = nullptr;
    std::array<QLineEdit*, kDedicatedRows> DedSrvName{};
    std::array<QComboBox*, kDedicatedRows> ComboCameraDedSrv{};

    // Hidden stores.
    HiddenIdList MPlexCamIDList{QStringLiteral("MPlexCamIDList")};
    std::array<HiddenIdBox, kOutputPortRows> SrvIDPort{};
    std::array<HiddenIdBox, kDedicatedRows> DedSrvID{};
    std::array<HiddenIdList, kDedicatedRows> DedSrvCamList{};
};

// Creates every control of the main window on `form` in its initial state:
// names, captions, texts, places and sizes, colours, enabled and locked state,
// focus order. Sets the form's fixed client size and its caption "Tarnwick".
// Operator input handling (signals) is connected by the window, not here.
void buildForm1Layout(QWidget* form, Form1Controls& controls);

// Appends an entry to a combo box without changing its selection: a Qt combo
// box would otherwise select entry 0 by itself when its first entry goes in.
void appendComboEntry(QComboBox* combo, const QString& text);
// The same for a whole list, in one insertion: entry by entry, each costs a
// model update, and a box may list thousands.
void appendComboEntries(QComboBox* combo, const QStringList& texts);

// A selection row (0-based: six output ports, then five dedicated servers):
// its combo box, the camera IDs of the box's entries (one list for all six
// output ports), the hidden ID of its video server and the box that shows
// the server's name. This is the one place that maps a row to its controls.
inline constexpr int kSelectionRows = kOutputPortRows + kDedicatedRows;
struct SelectionRow {
    QComboBox* combo;
    HiddenIdList* cameraIds;
    HiddenIdBox* serverId;
    QLineEdit* serverName;
};
SelectionRow selectionRow(Form1Controls& controls, int rowIndex);
// The row's short name, as the audit trail and the tests give it: "p1".."p6"
// for the output ports, "d1".."d5" for the dedicated servers.
QString selectionRowKey(int rowIndex);

} // namespace tarnwick
