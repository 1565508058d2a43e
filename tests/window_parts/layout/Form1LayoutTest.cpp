// The main window as it is created: every control with its kind, place,
// text and state, the colours, the focus order, the two-line captions, and
// the combo-box append that keeps "no selection".

#include "CaptionFit.h"

#include "window_parts/layout/ClassicLook.h"
#include "window_parts/layout/Form1Controls.h"
#include "window_parts/layout/SystemColours.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

using namespace tarnwick;

namespace {

// Places in twips, relative to the control's container (the window or a frame).
struct Twips {
    // Every measure in the table is a multiple of 15 twips, so it turns into whole pixels: a width
    // of 2175 is 145 pixels. A new entry that is not a multiple would be cut down by the integer
    // division in windowPixels.
    int left, top, width, height;
};

// The frames' places in the window, in twips.
const std::map<QString, Twips> kFrames = {
    {"Frame3", {240, 120, 12375, 4335}},
    {"Frame1", {240, 4560, 12375, 3255}},
    {"Frame2", {240, 7920, 11295, 1815}},
};

// 15 twips a pixel; a frame child's window place is the frame's plus its own.
QRect windowPixels(const QString& container, Twips t) {
    // Offsets are added in twips before the division, so a place is rounded once at most.
    // SrvNamePort1 sits at 7320, 840 in Frame3, which itself is at 240, 120: 7560 / 15 = 504 and
    // 960 / 15 = 64. A container that is neither "Form1" nor a key of kFrames makes at() throw.
    int left = t.left, top = t.top;
    if (container != "Form1") {
        left += kFrames.at(container).left;
        top += kFrames.at(container).top;
    }
    return {left / 15, top / 15, t.width / 15, t.height / 15};
}

using Member = std::function<QWidget*(const Form1Controls&)>;

// One row of the expected window. className is compared with the exact class name from the
// meta-object. An empty fieldColour means that no pixel is checked. member picks the matching
// pointer out of a filled Form1Controls, so the table can be built without a window and also prove
// that name and pointer belong together.
struct Control {
    QString name;
    QString className;
    QString container; // "Form1" or the frame's name
    Twips at;
    QString text;
    bool enabled;
    bool readOnly;
    std::optional<SystemColour> fieldColour;
    Member member;
};

QString n(const char* prefix, int i) {
    return QString::fromLatin1(prefix) + QString::number(i);
}

// Builds the whole expectation: 14 single controls, 3 for each of 6 port rows and 2 for each of 5
// dedicated rows, 42 in all. The test also fails on a named widget that has no row here, so a
// control added to the window needs an entry.
std::vector<Control> shownControls() {
    const auto none = std::nullopt;
    const auto bar = SystemColour::ScrollBar;
    std::vector<Control> t = {
        {"Frame3",
         "QGroupBox",
         "Form1",
         {240, 120, 12375, 4335},
         "Multiplexer",
         true,
         false,
         none,
         [](auto& c) { return c.Frame3; }},
        {"Frame1",
         "QGroupBox",
         "Form1",
         {240, 4560, 12375, 3255},
         "Dedicated Server(s)",
         true,
         false,
         none,
         [](auto& c) { return c.Frame1; }},
        {"Frame2",
         "QGroupBox",
         "Form1",
         {240, 7920, 11295, 1815},
         "Messages",
         true,
         false,
         none,
         [](auto& c) { return c.Frame2; }},
        {"ErrorMessages",
         "QPlainTextEdit",
         "Form1",
         {360, 8280, 11055, 1335},
         "",
         true,
         false,
         SystemColour::Menu,
         [](auto& c) { return c.ErrorMessages; }},
        {"RefreshButton",
         "QPushButton",
         "Form1",
         {11640, 8040, 975, 375},
         "Refresh",
         true,
         false,
         none,
         [](auto& c) { return c.RefreshButton; }},
        {"CloseButton",
         "QPushButton",
         "Form1",
         {11640, 9360, 975, 375},
         "Close",
         true,
         false,
         none,
         [](auto& c) { return c.CloseButton; }},
        {"Label5",
         "QLabel",
         "Frame3",
         {240, 360, 2775, 255},
         "Cameras connected to the Multiplexer",
         true,
         false,
         none,
         [](auto& c) { return c.Label5; }},
        {"CameraList1",
         "QListWidget",
         "Frame3",
         {240, 840, 3375, 2595},
         "",
         true,
         false,
         bar,
         [](auto& c) { return c.CameraList1; }},
        {"Picture1",
         "QLabel",
         "Frame3",
         {3840, 840, 2280, 2760},
         "",
         true,
         false,
         none,
         [](auto& c) { return c.Picture1; }},
        {"O",
         "QLabel",
         "Frame3",
         {6480, 240, 495, 495},
         "Output Port",
         true,
         false,
         none,
         [](auto& c) { return c.O; }},
        {"Label6",
         "QLabel",
         "Frame3",
         {7320, 240, 2175, 495},
         "Servers connected to the Multiplexer",
         true,
         false,
         none,
         [](auto& c) { return c.Label6; }},
        {"Label1",
         "QLabel",
         "Frame1",
         {240, 360, 2295, 255},
         "Camera on dedicated Servers",
         true,
         false,
         none,
         [](auto& c) { return c.Label1; }},
        {"DedicatedCameraList",
         "QListWidget",
         "Frame1",
         {240, 720, 3375, 2205},
         "",
         true,
         false,
         bar,
         [](auto& c) { return c.DedicatedCameraList; }},
        {"Label2",
         "QLabel",
         "Frame1",
         {4200, 360, 1575, 255},
         "Dedicated Server(s)",
         true,
         false,
         none,
         [](auto& c) { return c.Label2; }},
    };
    // Rows are 480 twips, or 32 pixels, apart: row 1 starts at 840 and row 6 at 3240. The number
    // labels continue the Label names, from Label7 for row 1 to Label12 for row 6, and sit 120
    // twips below the top of their row. The lambdas capture r by value because they are called
    // after the loop has ended.
    for (int r = 1; r <= 6; ++r) {
        const int top = 840 + 480 * (r - 1);
        t.push_back({n("Label", 6 + r),
                     "QLabel",
                     "Frame3",
                     {6600, top + 120, 135, 255},
                     QString::number(r),
                     true,
                     false,
                     none,
                     [r](auto& c) { return c.PortNumberLabel[r - 1]; }});
        t.push_back({n("SrvNamePort", r),
                     "QLineEdit",
                     "Frame3",
                     {7320, top, 2175, 375},
                     "Not assigned",
                     false,
                     true,
                     r == 6 ? SystemColour::ButtonFace : SystemColour::ScrollBar,
                     [r](auto& c) { return c.SrvNamePort[r - 1]; }});
        t.push_back({n("ComboCameraPort", r),
                     "QComboBox",
                     "Frame3",
                     {9720, top, 2295, 315},
                     "",
                     false,
                     false,
                     bar,
                     [r](auto& c) { return c.ComboCameraPort[r - 1]; }});
    }
    // Unlike the port rows, these camera boxes are enabled from the start while their name boxes
    // are not. The focus test relies on this: it expects all five camera boxes in the Tab order,
    // even with no row assigned.
    for (int r = 1; r <= 5; ++r) {
        const int top = 720 + 480 * (r - 1);
        t.push_back({n("DedSrvName", r),
                     "QLineEdit",
                     "Frame1",
                     {4200, top, 1935, 375},
                     "Not assigned",
                     false,
                     true,
                     bar,
                     [r](auto& c) { return c.DedSrvName[r - 1]; }});
        t.push_back({n("ComboCameraDedSrv", r),
                     "QComboBox",
                     "Frame1",
                     {6480, top, 2295, 315},
                     "",
                     true,
                     false,
                     SystemColour::Menu,
                     [r](auto& c) { return c.ComboCameraDedSrv[r - 1]; }});
    }
    return t;
}

// Reduces each kind of control to one string, so that a single comparison serves the whole table.
// Lists and combo boxes give an empty string only when they hold nothing; the placeholders for the
// other cases match no text in the table, so a prefilled box or an unexpected kind fails.
QString shownText(const QWidget* w) {
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<const QPushButton*>(w))
        return b->text();
    if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
        return p->toPlainText();
    // Both conditions count: the box must have no entries and also report no selection.
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->count() == 0 && c->currentIndex() == -1 ? QString() : QStringLiteral("<entries>");
    if (auto* l = qobject_cast<const QListWidget*>(w))
        return l->count() == 0 ? QString() : QStringLiteral("<entries>");
    return QStringLiteral("<unknown kind>");
}

// Kinds without a read-only flag report false, which is what their table rows hold. For the log,
// false is a real statement: the operator can type into it.
bool isReadOnly(const QWidget* w) {
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->isReadOnly();
    if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
        return p->isReadOnly();
    return false;
}

// The colour the operator sees inside a field, away from its text and frame.
QColor fieldPixel(QWidget* w) {
    // Reads one pixel, 30 from the right edge at half height. In a name box 145 pixels wide that
    // is x = 115, which must lie right of "Not assigned"; in the log and the combo boxes the 30
    // pixels keep clear of the scroll bar and the arrow button. A longer default text or a
    // narrower field could put something else under this point.
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() - 30, image.height() / 2);
}

// Gives each test a freshly built window that is not yet shown. Tests that need keyboard focus or
// a window on screen call showActive() first; the others read geometry and properties, or paint
// through grab(), which needs no visible window.
class Form1LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<QWidget>();
        buildForm1Layout(form.get(), c);
    }

    // Keyboard focus exists only in an active window, so QApplication::focusWidget() is of use
    // only after this wait. The function has to return void because ASSERT_TRUE leaves it with a
    // plain return.
    void showActive() {
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // The widgets that c points to are descendants of form and are deleted with it. Members are
    // destroyed in reverse order, so c goes first and its pointers never outlive the widgets.
    std::unique_ptr<QWidget> form;
    Form1Controls c;
};

TEST_F(Form1LayoutTest, EveryShownControlIsCreatedAsTheTableSays) {
    std::set<QString> expectedNames;
    for (const Control& e : shownControls()) {
        SCOPED_TRACE(e.name.toStdString());
        expectedNames.insert(e.name);
        // The search goes through all levels, so a size of 1 proves both that the control exists
        // and that its name is unique. The check is fatal because first() needs a non-empty list.
        const auto found = form->findChildren<QWidget*>(e.name);
        ASSERT_EQ(found.size(), 1);
        QWidget* w = found.first();
        EXPECT_EQ(e.member(c), w) << "Form1Controls member points elsewhere";
        EXPECT_EQ(QString(w->metaObject()->className()), e.className);
        const QString container = w->parentWidget() == form.get() ? QStringLiteral("Form1")
                                                                  : w->parentWidget()->objectName();
        EXPECT_EQ(container, e.container);
        // mapTo adds up the offsets of all parents, so a control in a frame is compared by its
        // place in the window, just as windowPixels computes it.
        EXPECT_EQ(QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()),
                  windowPixels(e.container, e.at));
        EXPECT_EQ(shownText(w), e.text);
        EXPECT_EQ(w->isEnabled(), e.enabled);
        EXPECT_EQ(isReadOnly(w), e.readOnly);
        if (e.fieldColour) {
            EXPECT_EQ(fieldPixel(w).name(), systemColour(*e.fieldColour).name());
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_FALSE(b->autoDefault());
            EXPECT_FALSE(b->isDefault());
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            EXPECT_FALSE(combo->isEditable());
        }
        // Picture1 is also a QLabel but carries a picture, so the caption rules do not apply to
        // it. The mask drops the vertical alignment bits, which are left open here.
        if (auto* l = qobject_cast<QLabel*>(w); l && w != c.Picture1) {
            EXPECT_TRUE(l->wordWrap());
            EXPECT_EQ(l->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        }
    }

    // No control beyond the table (Qt's own helper widgets are named qt_...).
    std::set<QString> actualNames;
    // Widgets without a name are passed over. Comparing whole sets makes a failure print both
    // lists, so the extra name can be seen at once.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) {
            actualNames.insert(w->objectName());
        }
    }
    EXPECT_EQ(actualNames, expectedNames);

    // The hidden stores: never widgets, named and filled as created.
    EXPECT_EQ(c.MPlexCamIDList.objectName(), "MPlexCamIDList");
    EXPECT_EQ(c.MPlexCamIDList.count(), 0);
    // Both groups of id stores start with the placeholder texts Text1, Text2 and so on, numbered
    // from 1 in each group. The stores are members of c itself, not pointers into the window, so
    // the search for child widgets cannot find them.
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(c.SrvIDPort[r - 1].objectName(), n("SrvIDPort", r));
        EXPECT_EQ(c.SrvIDPort[r - 1].text(), n("Text", r));
    }
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(c.DedSrvID[r - 1].objectName(), n("DedSrvID", r));
        EXPECT_EQ(c.DedSrvID[r - 1].text(), n("Text", r));
        // The number stands in the middle of this name, as in DedSrv1CamList, so n(), which only
        // appends, cannot build it.
        EXPECT_EQ(c.DedSrvCamList[r - 1].objectName(), QString("DedSrv%1CamList").arg(r));
        EXPECT_EQ(c.DedSrvCamList[r - 1].count(), 0);
    }
}

TEST_F(Form1LayoutTest, WindowHasFixedSizeCaptionBackgroundAndNoBars) {
    // Equal size, minimum and maximum are what keep the window from being resized. The controls
    // reach to x = 16 + 825 = 841 and y = 624 + 25 = 649, which leaves 5 pixels at the right and
    // 10 at the bottom.
    EXPECT_EQ(form->size(), QSize(846, 659));
    EXPECT_EQ(form->minimumSize(), QSize(846, 659));
    EXPECT_EQ(form->maximumSize(), QSize(846, 659));
    EXPECT_EQ(form->windowTitle(), "Tarnwick");
    EXPECT_TRUE(form->findChildren<QMenuBar*>().isEmpty());
    EXPECT_TRUE(form->findChildren<QStatusBar*>().isEmpty());
    EXPECT_TRUE(form->findChildren<QToolBar*>().isEmpty());
    // The log lies inside the Messages frame's rectangle and is drawn above it.
    EXPECT_TRUE(c.Frame2->geometry().contains(c.ErrorMessages->geometry()));
    // The log and the frame are siblings that overlap, and Qt paints siblings in the order of the
    // children list. Were the log created before the frame and not raised, the frame would lie on
    // top of it.
    EXPECT_EQ(c.ErrorMessages->parentWidget(), form.get());
    const QObjectList stack = form->children(); // bottom to top
    EXPECT_GT(stack.indexOf(c.ErrorMessages), stack.indexOf(c.Frame2));
    // The point 2, 2 is free background: the nearest control starts at 16, 8.
    EXPECT_EQ(form->grab().toImage().pixelColor(2, 2).name(),
              systemColour(SystemColour::Menu).name());
    // Row 6's name box is told apart from the other ten by its colour.
    EXPECT_NE(systemColour(SystemColour::ScrollBar).name(),
              systemColour(SystemColour::ButtonFace).name());
}

TEST_F(Form1LayoutTest, PictureShowsTheGraphicAtTheTopLeftInsideASunkenBorder) {
    QLabel* p = c.Picture1;
    EXPECT_EQ(p->frameShape(), QFrame::Panel);
    EXPECT_EQ(p->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(p->lineWidth(), 2);
    // The label is 2280 / 15 = 152 by 2760 / 15 = 184 pixels. The border takes 2 on each side,
    // which leaves 148 by 180, exactly the size of the picture, so it is neither scaled nor cut.
    EXPECT_EQ(p->contentsRect(), QRect(2, 2, 148, 180));
    EXPECT_EQ(p->pixmap().size(), QSize(148, 180));

    const QImage shown = p->grab().toImage();
    EXPECT_EQ(shown.pixelColor(3, 3).name(), "#ffffff"); // ground, just inside the border
    int dark = 0;
    // The loops cover just the area inside the border, so the dark lines of the sunken frame
    // cannot add to the count.
    for (int y = 2; y < 182; ++y)
        for (int x = 2; x < 150; ++x)
            dark += qGray(shown.pixel(x, y)) < 64;
    EXPECT_GT(dark, 500) << "the word MPlex is drawn in black";
}

TEST_F(Form1LayoutTest, LogWrapsScrollsVerticallyAndIsEditable) {
    QPlainTextEdit* log = c.ErrorMessages;
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Without this the log would take Tab as text, and the focus would never leave it in the Tab
    // order test.
    EXPECT_TRUE(log->tabChangesFocus());

    showActive();
    log->setFocus();
    QTest::keyClicks(log, "typed by the operator");
    EXPECT_EQ(log->toPlainText(), "typed by the operator");
    // A line far wider than the box wraps instead of scrolling sideways.
    log->setPlainText(QString(400, 'x'));
    // Lets pending layout work finish before the scroll range is read. The text is one word
    // without a space, so it fits only if the log also breaks inside words; a maximum of 0 means
    // there is nothing to scroll sideways.
    QApplication::processEvents();
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
}

// Tab from the log through the controls the load has enabled so far.
struct FocusCase {
    // Also serves as the suffix of the test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* what;
    int enabledPortRows;
    int enabledDedicatedRows;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FocusCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FocusCase& fc, std::ostream* os) {
    *os << fc.what;
}

class Form1FocusTest : public Form1LayoutTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(Form1FocusTest, TabVisitsEnabledControlsInTabIndexOrderAndWraps) {
    const FocusCase& fc = GetParam();
    // A port row needs both its boxes enabled; a dedicated row needs only the name box, as its
    // camera box is enabled from the start.
    for (int r = 0; r < fc.enabledPortRows; ++r) {
        c.SrvNamePort[r]->setEnabled(true);
        c.ComboCameraPort[r]->setEnabled(true);
    }
    for (int r = 0; r < fc.enabledDedicatedRows; ++r) {
        c.DedSrvName[r]->setEnabled(true);
    }

    // The order starts with the control after the log and ends with the log, so matching it proves
    // the full circle. Name boxes come as a block before the camera boxes, not row by row. With 2
    // port rows and 1 dedicated row that makes 3 + 2 + 2 + 1 + 1 + 5 + 2 = 16 steps.
    QStringList expected = {"CloseButton", "Picture1", "CameraList1"};
    for (int r = 1; r <= fc.enabledPortRows; ++r)
        expected << n("SrvNamePort", r);
    for (int r = 1; r <= fc.enabledPortRows; ++r)
        expected << n("ComboCameraPort", r);
    expected << "DedicatedCameraList";
    for (int r = 1; r <= fc.enabledDedicatedRows; ++r)
        expected << n("DedSrvName", r);
    for (int r = 1; r <= 5; ++r)
        expected << n("ComboCameraDedSrv", r);
    expected << "RefreshButton"
             << "ErrorMessages";

    showActive();
    ASSERT_EQ(QApplication::focusWidget(), c.ErrorMessages) << "the window opens in the log";

    QStringList visited;
    // Each Tab goes to the widget that has the focus at that moment, as a real key press would.
    // Disabled boxes are skipped by Qt, so they must not appear in the expected list.
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        QTest::keyClick(at, Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                : QStringLiteral("<none>"));
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(c.ErrorMessages->toPlainText(), "") << "Tab typed into the log";

    // The loop ends back in the log, so one step backwards must reach the control listed just
    // before it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), c.RefreshButton);

    // Enabled name boxes take the focus but stay closed to typing.
    for (int r = 0; r < fc.enabledPortRows; ++r) {
        // Enabling a row must not lift the read-only flag, which is what keeps the text unchanged
        // here.
        c.SrvNamePort[r]->setFocus();
        QTest::keyClicks(c.SrvNamePort[r], "x");
        EXPECT_EQ(c.SrvNamePort[r]->text(), "Not assigned");
    }
}

INSTANTIATE_TEST_SUITE_P(LoadStates, Form1FocusTest,
                         ::testing::Values(FocusCase{"AsCreated", 0, 0},
                                           FocusCase{"SomeRowsAssigned", 2, 1},
                                           FocusCase{"AllRowsAssigned", 6, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

// Captions wrap at the label's width with the font the classic look chose;
// each must take exactly its number of lines and fit inside the label.
TEST_F(Form1LayoutTest, CaptionsTakeTheirNumberOfLines) {
    for (const auto& k : tarnwick::testing::captionLines(c)) {
        SCOPED_TRACE(k.label->objectName().toStdString());
        const QFontMetrics fm(k.label->font());
        const QRect needed = tarnwick::testing::neededForCaption(k.label);
        // The height must lie above one line less and at most at the full number. With a line
        // spacing of 13 a two-line caption needs 14 to 26 pixels, in a label that is 33 high; a
        // one-line caption needs at most 13, in a label that is 17 high.
        EXPECT_GT(needed.height(), (k.lines - 1) * fm.lineSpacing());
        EXPECT_LE(needed.height(), k.lines * fm.lineSpacing());
        EXPECT_LE(needed.height(), k.label->height()) << "caption cut off at the bottom";
        EXPECT_LE(needed.width(), k.label->width()) << "a word wider than the label";
        // Ties the helper's measurement to the label's own: a margin or indent in the label would
        // make the two differ.
        EXPECT_EQ(k.label->heightForWidth(k.label->width()), needed.height());
    }
}

// WCAG 2 relative luminance of an sRGB colour, and the contrast ratio of two.
double luminance(const QColor& colour) {
    // Undoes the sRGB encoding, since the weights below apply to linear light. The weights add up
    // to 1, so black gives 0 and white gives 1.
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The order of the two colours does not matter. Equal colours give 1, the lowest value, and black
// on white gives 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The disabled name boxes as the operator sees them, measured on the picture
// of the window: the text's strongest pixel against the box's ground. Every
// box of both grounds (scroll-bar grey, button face) is read.
TEST_F(Form1LayoutTest, DisabledNameBoxTextIsReadable) {
    showActive();
    const QImage shot = form->grab().toImage();
    std::vector<QLineEdit*> boxes(c.SrvNamePort.begin(), c.SrvNamePort.end());
    boxes.insert(boxes.end(), c.DedSrvName.begin(), c.DedSrvName.end());
    for (QLineEdit* box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        ASSERT_FALSE(box->isEnabled());
        ASSERT_EQ(box->text(), "Not assigned");
        // Inside the sunken border; the ground is taken right of the text.
        const QRect inside =
            QRect(box->mapTo(form.get(), QPoint(0, 0)), box->size()).adjusted(3, 3, -3, -3);
        // For SrvNamePort1, at 504, 64 and 145 by 25 pixels, the inner area runs from 507, 67 to
        // 645, 85, and the ground is read at 641, 76. The text must end before that column, or the
        // ground colour would be wrong.
        const QColor ground = shot.pixelColor(inside.right() - 4, inside.center().y());
        // Starts at the ratio of equal colours, so a box without visible text stays at 1.0 and
        // fails. The maximum is used because smoothed edges of letters blend into the ground and
        // would pull an average down.
        double strongest = 1.0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                strongest = std::max(strongest, contrast(shot.pixelColor(x, y), ground));
        EXPECT_GE(strongest, 2.5) << "text on " << ground.name().toStdString();
    }
}

// A name its box cuts shows whole in a tooltip, as text whatever markup it
// holds; one that fits shows none.
TEST_F(Form1LayoutTest, ANameItsBoxCutsShowsWholeInATooltip) {
    showActive();
    const QString wall = QStringLiteral("Control Room Monitor Wall Left");
    const QString markup = QStringLiteral("<b>Control Room</b> Monitor Wall <i>Right</i>");
    struct Case {
        const char* what;
        QWidget* box;
        QString name;
        QString tip; // empty: none
    };
    // The first box is used twice, with a short name and then a cut one, so the tooltip must
    // follow the current text and not the first one set.
    const Case cases[] = {
        {"a name box, a short name", c.SrvNamePort[0], QStringLiteral("Desk"), {}},
        {"a name box, a cut name", c.SrvNamePort[0], wall, wall},
        {"a name box, markup", c.DedSrvName[0], markup, markup},
        {"a camera box, a short name", c.ComboCameraPort[1], QStringLiteral("(01) Gate"), {}},
        {"a camera box, a cut name", c.ComboCameraDedSrv[2],
         QStringLiteral("(07) Car Park Entrance and Barrier East"),
         QStringLiteral("(07) Car Park Entrance and Barrier East")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.box->setEnabled(true);
        if (auto* name = qobject_cast<QLineEdit*>(k.box))
            name->setText(k.name);
        else if (auto* camera = qobject_cast<QComboBox*>(k.box)) {
            // Selects the new entry explicitly, because a camera box is judged by the entry it
            // shows, not by those it holds.
            camera->addItem(k.name);
            camera->setCurrentIndex(camera->count() - 1);
        }
        // Qt hides a tooltip after a short delay. Without the wait, the tip of the previous case
        // could still be visible and be taken for this one's.
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        // The event is sent straight to the box, so no mouse has to hover over it. sendEvent
        // returns after the event has been handled, so the tooltip can be checked at once.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), k.box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(k.box, &help);
        if (k.tip.isEmpty()) {
            EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
            continue;
        }
        ASSERT_TRUE(QToolTip::isVisible());
        // Renders the tip as rich text and reads back what the operator would see. Had the markup
        // name been passed on unescaped, the tags would be gone here and the text would be
        // "Control Room Monitor Wall Right".
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        EXPECT_EQ(shown.toPlainText(), k.tip);
    }
    QToolTip::hideText();
}

TEST(ClassicLook, UsesTheWindowsStyleAndTheDialogFont) {
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
    const QFontInfo font(QApplication::font());
    // QFontInfo reports the font really in use, which is a substitute where this one is not
    // installed, so family and height are checked only if the file is there. The requested size
    // below holds either way.
    if (QFile::exists("/usr/share/wine/fonts/ms_sans_serif.ttf")) {
        EXPECT_EQ(font.family(), "MS Sans Serif");
        EXPECT_EQ(QFontMetrics(QApplication::font()).height(), 13);
    }
    EXPECT_EQ(QApplication::font().pointSizeF(), 8.25);
}

// Appending to a combo box never changes what it shows as selected.
TEST(AppendComboEntry, KeepsTheSelectionAndStaysSilent) {
    const struct {
        const char* what;
        QStringList before;
        int selected;
    } cases[] = {
        {"empty box", {}, -1},
        {"filled box without a selection", {"A", "B"}, -1},
        {"box with a selection", {"A", "B"}, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        QComboBox combo;
        for (const QString& s : k.before)
            combo.addItem(s);
        // Qt selects the first entry by itself when one is added to an empty box, so the case
        // "filled without a selection" needs this reset to -1. The spies are created afterwards
        // and so do not count the signals of the setup.
        combo.setCurrentIndex(k.selected);
        QSignalSpy indexChanged(&combo, &QComboBox::currentIndexChanged);
        QSignalSpy textChanged(&combo, &QComboBox::currentTextChanged);

        // Two appends cover both situations in the empty case: the first meets a box with no
        // entries, where Qt would select the new one, and the second a box that already has one.
        appendComboEntry(&combo, "C");
        appendComboEntry(&combo, "D");

        EXPECT_EQ(combo.currentIndex(), k.selected);
        EXPECT_EQ(indexChanged.count(), 0);
        EXPECT_EQ(textChanged.count(), 0);
        QStringList entries;
        for (int i = 0; i < combo.count(); ++i)
            entries << combo.itemText(i);
        EXPECT_EQ(entries, k.before + QStringList({"C", "D"}));

        // The box still reports the program's own selections afterwards.
        combo.setCurrentIndex(combo.count() - 1);
        EXPECT_EQ(indexChanged.count(), 1);
    }
    appendComboEntry(nullptr, "ignored"); // no box, no crash
}

TEST(BuildForm1Layout, RefusesAMissingForm) {
    Form1Controls c;
    // A missing window is an error here, whereas appendComboEntry accepts a missing box and does
    // nothing.
    EXPECT_THROW(buildForm1Layout(nullptr, c), std::invalid_argument);
}

} // namespace

// The tests bring their own main because a QApplication must exist before any widget is created
// and has to outlive them all. The look is applied before the tests run, since sizes of captions,
// colours and the ClassicLook test depend on it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    applyClassicLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
