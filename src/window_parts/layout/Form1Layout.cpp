#include "window_parts/layout/CameraComboAccessible.h"
#include "window_parts/layout/Form1Controls.h"
#include "window_parts/layout/MplexPicture.h"
#include "window_parts/layout/SystemColours.h"
#include "window_parts/layout/WholeNameTip.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

// Places and sizes are kept in twips, laid out for 96 dpi (15 twips a pixel).
struct Twips {
    int left;
    int top;
    int width;
    int height;
};

constexpr int kTwipsPerInch = 1440;
constexpr int kDesignDpi = 96;
constexpr int kTwipsPerPixel = kTwipsPerInch / kDesignDpi;

constexpr int kClientWidthTwips = 12690;
constexpr int kClientHeightTwips = 9885;

// Row N (from 1) of the output-port rows and of the dedicated-server rows:
// the top of the row inside its frame.
constexpr int outputPortRowTop(int row) {
    return 840 + 480 * (row - 1);
}
constexpr int dedicatedRowTop(int row) {
    return 720 + 480 * (row - 1);
}

const QString kNotAssigned = QStringLiteral("Not assigned");
const QString kMplexPicture = QStringLiteral(":/tarnwick/layout/mplex.gif");

// Converts twips to pixels of the form's screen: exact at 96 dpi, scaled
// proportionally on displays of other densities.
class Placer {
public:
    explicit Placer(const QWidget* form)
        : m_dpiX(form->logicalDpiX()), m_dpiY(form->logicalDpiY()) {}

    int x(int twips) const { return toPixels(twips, m_dpiX); }
    int y(int twips) const { return toPixels(twips, m_dpiY); }
    QRect rect(const Twips& t) const {
        // Scale the edges, not the sizes, so neighbours stay flush when scaled.
        const int left = x(t.left);
        const int top = y(t.top);
        return {left, top, x(t.left + t.width) - left, y(t.top + t.height) - top};
    }

private:
    static int toPixels(int twips, int dpi) {
        if (dpi == kDesignDpi || dpi <= 0) {
            return twips / kTwipsPerPixel;
        }
        return qRound(double(twips) * dpi / kTwipsPerInch);
    }

    int m_dpiX;
    int m_dpiY;
};

// Creates the controls and remembers the focusable ones with their tab index,
// so that the focus order can be set once every control exists.
class Builder {
public:
    explicit Builder(QWidget* form) : m_place(form) {}

    const Placer& place() const { return m_place; }

    QGroupBox* frame(QWidget* parent, const QString& name, const QString& title, Twips at) {
        auto* box = new QGroupBox(title, parent);
        init(box, name, at);
        return box;
    }

    QLabel* label(QWidget* parent, const QString& name, const QString& text, Twips at) {
        auto* l = new QLabel(text, parent);
        init(l, name, at);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setWordWrap(true);
        return l;
    }

    // A name box: shows a server's name, never edited by the operator. It
    // starts disabled; when the load enables it, it takes the focus in turn.
    QLineEdit* nameBox(QWidget* parent, const QString& name, Twips at, int tabIndex,
                       SystemColour colour) {
        auto* box = new QLineEdit(kNotAssigned, parent);
        init(box, name, at);
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::StrongFocus);
        box->setCursorPosition(0);
        box->setEnabled(false);
        setBackgroundColour(box, colour);
        tabStop(tabIndex, box);
        return box;
    }

    QComboBox* combo(QWidget* parent, const QString& name, Twips at, int tabIndex, bool enabled,
                     SystemColour colour) {
        auto* box = new QComboBox(parent);
        // Before anything asks for its accessible interface (which is kept).
        nameCameraComboForAssistiveTechnology(box);
        init(box, name, at);
        box->setEditable(false);
        box->setInsertPolicy(QComboBox::InsertAtBottom);
        box->setEnabled(enabled);
        setBackgroundColour(box, colour);
        tabStop(tabIndex, box);
        return box;
    }

    QListWidget* list(QWidget* parent, const QString& name, Twips at, int tabIndex) {
        auto* l = new QListWidget(parent);
        init(l, name, at);
        l->setSortingEnabled(false);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        setBackgroundColour(l, SystemColour::ScrollBar);
        tabStop(tabIndex, l);
        return l;
    }

    QPushButton* button(QWidget* parent, const QString& name, const QString& text, Twips at,
                        int tabIndex) {
        auto* b = new QPushButton(text, parent);
        init(b, name, at);
        // Neither the default nor the cancel button: Enter in a field does
        // not press it.
        b->setAutoDefault(false);
        b->setDefault(false);
        tabStop(tabIndex, b);
        return b;
    }

    // A rectangle showing a fixed image at the top-left inside a 2-pixel
    // sunken border. It takes the focus in its turn, as the classic picture
    // box does.
    QLabel* picture(QWidget* parent, const QString& name, const QString& resource, Twips at,
                    int tabIndex) {
        QLabel* p = createMplexPicture(parent, resource);
        init(p, name, at);
        p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        p->setLineWidth(2);
        p->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The image fills the inside exactly at 96 dpi; on denser displays
        // the picture grows with the box instead of sitting in its corner.
        p->setScaledContents(true);
        p->setFocusPolicy(Qt::StrongFocus);
        tabStop(tabIndex, p);
        return p;
    }

    QPlainTextEdit* log(QWidget* parent, const QString& name, Twips at, int tabIndex) {
        auto* edit = new QPlainTextEdit(parent);
        init(edit, name, at);
        edit->setReadOnly(false);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Tab moves to the next control instead of typing a tab character.
        edit->setTabChangesFocus(true);
        setBackgroundColour(edit, SystemColour::Menu);
        tabStop(tabIndex, edit);
        return edit;
    }

    // Chains the focusable controls in the order of their tab indexes. Qt
    // skips disabled and hidden widgets when Tab moves on.
    void applyTabOrder() {
        std::stable_sort(m_tabStops.begin(), m_tabStops.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 1; i < m_tabStops.size(); ++i) {
            QWidget::setTabOrder(m_tabStops[i - 1].second, m_tabStops[i].second);
        }
    }

private:
    void init(QWidget* w, const QString& name, Twips at) {
        w->setObjectName(name);
        w->setGeometry(m_place.rect(at));
    }

    void tabStop(int tabIndex, QWidget* w) { m_tabStops.emplace_back(tabIndex, w); }

    Placer m_place;
    std::vector<std::pair<int, QWidget*>> m_tabStops;
};

QString numbered(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QString::number(n);
}

void nameForAssistiveTechnology(Form1Controls& c) {
    // Qt would name each control after its group box ("Multiplexer" six
    // times) or by the camera it shows: a screen reader could not tell the
    // rows apart. Each control is named for its role and row; its value (the
    // shown entry, the text, the list's entries) stays where it is.
    for (int n = 1; n <= kOutputPortRows; ++n) {
        c.SrvNamePort[n - 1]->setAccessibleName(QStringLiteral("Output port %1 server").arg(n));
        c.ComboCameraPort[n - 1]->setAccessibleName(QStringLiteral("Output port %1 camera").arg(n));
        c.ComboCameraPort[n - 1]->setAccessibleDescription(
            QStringLiteral("Choosing another camera switches it to this output port"));
    }
    for (int n = 1; n <= kDedicatedRows; ++n) {
        c.DedSrvName[n - 1]->setAccessibleName(QStringLiteral("Dedicated server %1").arg(n));
        c.ComboCameraDedSrv[n - 1]->setAccessibleName(
            QStringLiteral("Dedicated server %1 camera").arg(n));
        c.ComboCameraDedSrv[n - 1]->setAccessibleDescription(
            QStringLiteral("Choosing another camera switches it to this dedicated server"));
    }
    c.CameraList1->setAccessibleName(QStringLiteral("Cameras connected to the Multiplexer"));
    c.DedicatedCameraList->setAccessibleName(QStringLiteral("Camera on dedicated Servers"));
    c.ErrorMessages->setAccessibleName(QStringLiteral("Messages"));
    c.Picture1->setAccessibleName(QStringLiteral("Multiplexer"));
    c.RefreshButton->setAccessibleDescription(
        QStringLiteral("Reads everything again from the device server"));
    c.CloseButton->setAccessibleDescription(QStringLiteral("Ends the panel"));
}

} // namespace

void buildForm1Layout(QWidget* form, Form1Controls& c) {
    if (form == nullptr) {
        throw std::invalid_argument("buildForm1Layout: no form to build on");
    }
    Builder make(form);

    if (form->objectName().isEmpty()) {
        form->setObjectName(QStringLiteral("Form1"));
    }
    form->setWindowTitle(kInitialCaption);
    form->setFixedSize(make.place().x(kClientWidthTwips), make.place().y(kClientHeightTwips));
    setBackgroundColour(form, SystemColour::Menu);

    // Controls that belong to the window. The log is created after its frame
    // so that it is drawn above it.
    c.Frame3 = make.frame(form, QStringLiteral("Frame3"), QStringLiteral("Multiplexer"),
                          {240, 120, 12375, 4335});
    c.Frame1 = make.frame(form, QStringLiteral("Frame1"), QStringLiteral("Dedicated Server(s)"),
                          {240, 4560, 12375, 3255});
    c.Frame2 = make.frame(form, QStringLiteral("Frame2"), QStringLiteral("Messages"),
                          {240, 7920, 11295, 1815});
    c.ErrorMessages = make.log(form, QStringLiteral("ErrorMessages"), {360, 8280, 11055, 1335}, 0);
    c.ErrorMessages->raise();
    c.RefreshButton = make.button(form, QStringLiteral("RefreshButton"), QStringLiteral("Refresh"),
                                  {11640, 8040, 975, 375}, 60);
    c.CloseButton = make.button(form, QStringLiteral("CloseButton"), QStringLiteral("Close"),
                                {11640, 9360, 975, 375}, 4);

    // The multiplexer group: input cameras, the multiplexer, output ports.
    QWidget* mux = c.Frame3;
    c.Label5 =
        make.label(mux, QStringLiteral("Label5"),
                   QStringLiteral("Cameras connected to the Multiplexer"), {240, 360, 2775, 255});
    c.CameraList1 = make.list(mux, QStringLiteral("CameraList1"), {240, 840, 3375, 2595}, 7);
    c.Picture1 =
        make.picture(mux, QStringLiteral("Picture1"), kMplexPicture, {3840, 840, 2280, 2760}, 6);
    c.O =
        make.label(mux, QStringLiteral("O"), QStringLiteral("Output Port"), {6480, 240, 495, 495});
    c.Label6 =
        make.label(mux, QStringLiteral("Label6"),
                   QStringLiteral("Servers connected to the Multiplexer"), {7320, 240, 2175, 495});
    for (int n = 1; n <= kOutputPortRows; ++n) {
        const int i = n - 1;
        const int top = outputPortRowTop(n);
        c.PortNumberLabel[i] = make.label(mux, numbered("Label", 6 + n), QString::number(n),
                                          {6600, top + 120, 135, 255});
        // Row 6's name box starts in the button-face colour, the others in
        // the scroll-bar colour; the load recolours the rows it assigns.
        c.SrvNamePort[i] =
            make.nameBox(mux, numbered("SrvNamePort", n), {7320, top, 2175, 375}, 8 + n,
                         n == kOutputPortRows ? SystemColour::ButtonFace : SystemColour::ScrollBar);
        c.ComboCameraPort[i] =
            make.combo(mux, numbered("ComboCameraPort", n), {9720, top, 2295, 315}, 15 + n, false,
                       SystemColour::ScrollBar);
        c.SrvIDPort[i] = HiddenIdBox(numbered("SrvIDPort", n), numbered("Text", n));
    }
    c.MPlexCamIDList = HiddenIdList(QStringLiteral("MPlexCamIDList"));

    // The dedicated-server group: its cameras, then one row per server.
    QWidget* ded = c.Frame1;
    c.Label1 = make.label(ded, QStringLiteral("Label1"),
                          QStringLiteral("Camera on dedicated Servers"), {240, 360, 2295, 255});
    c.DedicatedCameraList =
        make.list(ded, QStringLiteral("DedicatedCameraList"), {240, 720, 3375, 2205}, 30);
    c.Label2 = make.label(ded, QStringLiteral("Label2"), QStringLiteral("Dedicated Server(s)"),
                          {4200, 360, 1575, 255});
    for (int n = 1; n <= kDedicatedRows; ++n) {
        const int i = n - 1;
        const int top = dedicatedRowTop(n);
        c.DedSrvName[i] = make.nameBox(ded, numbered("DedSrvName", n), {4200, top, 1935, 375},
                                       32 + n, SystemColour::ScrollBar);
        c.ComboCameraDedSrv[i] =
            make.combo(ded, numbered("ComboCameraDedSrv", n), {6480, top, 2295, 315}, 37 + n, true,
                       SystemColour::Menu);
        c.DedSrvID[i] = HiddenIdBox(numbered("DedSrvID", n), numbered("Text", n));
        c.DedSrvCamList[i] = HiddenIdList(QStringLiteral("DedSrv%1CamList").arg(n));
    }

    nameForAssistiveTechnology(c);
    for (int rowIndex = 0; rowIndex < kSelectionRows; ++rowIndex) {
        const SelectionRow row = selectionRow(c, rowIndex);
        showCutNamesWhole(row.serverName);
        showCutNamesWhole(row.combo);
    }
    make.applyTabOrder();
    // The window opens with the keyboard focus in the log.
    c.ErrorMessages->setFocus(Qt::OtherFocusReason);
}

void appendComboEntry(QComboBox* combo, const QString& text) {
    if (combo == nullptr) {
        return;
    }
    const int selected = combo->currentIndex();
    if (selected >= 0) {
        // Qt keeps an existing selection when an entry is appended.
        combo->addItem(text);
        return;
    }
    // An empty box would select its first entry by itself and report it;
    // put the "no selection" back before anyone hears of it.
    const QSignalBlocker quiet(combo);
    combo->addItem(text);
    combo->setCurrentIndex(-1);
}

void appendComboEntries(QComboBox* combo, const QStringList& texts) {
    if (combo == nullptr || texts.isEmpty())
        return;
    if (combo->currentIndex() >= 0) {
        combo->addItems(texts);
        return;
    }
    const QSignalBlocker quiet(combo);
    combo->addItems(texts);
    combo->setCurrentIndex(-1);
}

SelectionRow selectionRow(Form1Controls& c, int rowIndex) {
    if (rowIndex < kOutputPortRows)
        return {c.ComboCameraPort[std::size_t(rowIndex)], &c.MPlexCamIDList,
                &c.SrvIDPort[std::size_t(rowIndex)], c.SrvNamePort[std::size_t(rowIndex)]};
    const auto n = std::size_t(rowIndex - kOutputPortRows);
    return {c.ComboCameraDedSrv[n], &c.DedSrvCamList[n], &c.DedSrvID[n], c.DedSrvName[n]};
}

QString selectionRowKey(int rowIndex) {
    return rowIndex < kOutputPortRows ? QStringLiteral("p%1").arg(rowIndex + 1)
                                      : QStringLiteral("d%1").arg(rowIndex - kOutputPortRows + 1);
}

} // namespace tarnwick
