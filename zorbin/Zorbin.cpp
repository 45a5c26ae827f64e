/*
 * Puts one icon in the notification area for a host and reports the mouse activity on it. Calls
 * through the table and calls by identifier through Invoke end in the same methods, which fill
 * nidTray and send it with callShell. The tooltip text and picTray's picture are kept at any time
 * but sent as changes only while bAffiche is set; Show sends both. picTray also lends the record
 * its window, so the shell's notices come back as that box's mouse moves, which picTray_MouseMove
 * turns into events.
 */
#include "zorbin/Zorbin.h"

#include "com/DllFunctions.h"
#include "com/Object.h"
#include "com/StdPicture.h"
#include "runtime/AnsiCodePage.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"
#include "zorbin/ZorbinEvents.h"
#include "zorbin/ZorbinServer.h"
#include "zorbin/shell/MouseMessages.h"
#include "zorbin/shell/NotifyIconData.h"
#include "zorbin/vbButton.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t iconId = 101;

// Layout in twips: the surface's design size, and picTray's place and size in it.
constexpr int designSize = 750;
constexpr int pictureBoxPosition = 105;
constexpr int pictureBoxSize = 540;

constexpr qint32 errObjectDoesNotSupportMember = 438;
constexpr qint32 errWrongNumberOfArguments = 450;

// The terminator has its place in these 64 characters, so the text itself may have 63. The loops
// below index nidTray.szTip by this length, so the two arrays must stay equally long.
constexpr int tipLength = int(sizeof(NOTIFYICONDATAA::szTip));
constexpr int maximumToolTip = tipLength - 1;

const QString source = QStringLiteral("Zorbin");

using ShellNotifyIconFunction = int32_t (*)(uint32_t dwMessage, void* lpData);

// Bound on first use; the library sits beside this one.
ShellNotifyIconFunction Shell_NotifyIconA() {
    static const auto function = reinterpret_cast<ShellNotifyIconFunction>(
        com::DllFunctions::bind(QStringLiteral("libshell32.so"),
                                QStringLiteral("Shell_NotifyIconA"), ZorbinServer::resources));
    return function;
}

// The default for the Picture property, an object variant that refers to nothing. Reading and
// writing the property bag must name the same default, so that a control saved without a picture
// loads without one.
vb::Variant nothing() {
    return vb::Variant(com::ComPtr<com::IUnknown>());
}

[[noreturn]] void notSupported() {
    throw vb::Error(errObjectDoesNotSupportMember, source,
                    QStringLiteral("Propriété ou méthode non gérée par cet objet"));
}

void expectArguments(const vb::VariantArray& args, qsizetype count) {
    if (args.size() != count)
        throw vb::Error(errWrongNumberOfArguments, source,
                        QStringLiteral("Nombre d'arguments incorrect ou affectation de "
                                       "propriété incorrecte"));
}

} // namespace

Zorbin::Zorbin()
    : UserControl(ZorbinServer::module(), ZorbinEvents::interfaceId,
                  {{QStringLiteral("Picture"), dispidPicture}}, designSize, designSize),
      picTray(new com::PictureBox(surface())) {
    picTray->setLeft(pictureBoxPosition);
    picTray->setTop(pictureBoxPosition);
    picTray->setWidth(pictureBoxSize);
    picTray->setHeight(pictureBoxSize);
    picTray->setScaleMode(com::PictureBox::vbPixels);
    mouseMoveConnection = QObject::connect(picTray, &com::PictureBox::MouseMove,
                                           [this](qint16 button, qint16 shift, float x, float y) {
                                               picTray_MouseMove(button, shift, x, y);
                                           });
}

Zorbin::~Zorbin() {
    // The handler is code of this library, which may be unloaded before the
    // box itself goes.
    QObject::disconnect(mouseMoveConnection);
}

com::ComPtr<com::IUnknown> Zorbin::create() {
    return UserControl::create<Zorbin>();
}

// Each case checks the kind of call and the argument count before it touches args, and result is
// written only at the end, so a call that throws leaves the caller's result as it was.
void Zorbin::Invoke(com::DISPID member, com::InvokeKind kind, vb::VariantArray& args,
                    vb::Variant* result) {
    using com::InvokeKind;
    vb::Variant value;
    switch (member) {
    case dispidShow:
        // Show returns a value, so a caller may ask for it as a method or as a property read; Hide
        // returns none and is accepted as a method only.
        if (kind != InvokeKind::Method && kind != InvokeKind::PropertyGet)
            notSupported();
        expectArguments(args, 0);
        value = Show();
        break;
    case dispidHide:
        if (kind != InvokeKind::Method)
            notSupported();
        expectArguments(args, 0);
        Hide();
        break;
    case dispidToolTipText:
        if (kind == InvokeKind::PropertyGet) {
            expectArguments(args, 0);
            value = ToolTipText();
        } else if (kind == InvokeKind::PropertyLet) {
            expectArguments(args, 1);
            // The parameter is declared ByRef, so the string is put back into the caller's
            // argument after the call: a number 5 passed in comes back as the string "5".
            QString stData = vb::CStr(args[0]);
            setToolTipText(stData);
            args[0] = stData;
        } else {
            notSupported();
        }
        break;
    case dispidEstAffiche:
        if (kind != InvokeKind::PropertyGet)
            notSupported();
        expectArguments(args, 0);
        value = EstAffiche();
        break;
    case dispidPicture:
        if (kind == InvokeKind::PropertyGet) {
            expectArguments(args, 0);
            value = com::StdPicture::toVariant(Picture());
        } else if (kind == InvokeKind::PropertySet) {
            expectArguments(args, 1);
            setPicture(com::StdPicture::fromVariant(args[0]));
        } else {
            notSupported();
        }
        break;
    default:
        notSupported();
    }
    if (result)
        *result = value;
}

void Zorbin::setCommonFields() {
    nidTray.uID = iconId;
    nidTray.cbSize = sizeof(NOTIFYICONDATAA);
    nidTray.hWnd = picTray->hWnd();
    // Makes the shell's notices arrive at picTray as mouse moves; with another number
    // picTray_MouseMove would hear nothing of the icon.
    nidTray.uCallbackMessage = WM_MOUSEMOVE;
}

void Zorbin::rebuildToolTipField() {
    // The null goes in before the padding, so readers stop at the end of the text: "abc" gives 3
    // characters, the null and 60 spaces, 64 in all. The padding count cannot go negative because
    // stToolTip is cut to 63 on its way in.
    QString field = stToolTip + QChar(0);
    field += QString(tipLength - field.size(), QLatin1Char(' '));
    for (int i = 0; i < tipLength; ++i)
        nidTray.szTip[i] = field[i].unicode();
}

uint32_t Zorbin::pictureHandle() const {
    const com::ComPtr<com::IPicture> picture = picTray->Picture();
    return picture ? picture->Handle() : 0;
}

// Sends nidTray as a single-byte copy and takes back every field afterwards, so whatever the shell
// wrote into the copy is kept. The shell's answer is returned unjudged; callers treat non-zero as
// success.
int32_t Zorbin::callShell(uint32_t message) {
    NOTIFYICONDATAA copy;
    std::memset(&copy, 0, sizeof copy);
    copy.cbSize = nidTray.cbSize;
    copy.hWnd = nidTray.hWnd;
    copy.uID = nidTray.uID;
    copy.uFlags = nidTray.uFlags;
    copy.uCallbackMessage = nidTray.uCallbackMessage;
    copy.hIcon = nidTray.hIcon;
    const QByteArray tip = vb::toAnsi(QString::fromUtf16(nidTray.szTip, tipLength));
    // The code page decides how many bytes the text takes, so the copy is capped at the array's
    // 64; a shorter result leaves the zeros set above.
    std::memcpy(copy.szTip, tip.constData(), std::min<size_t>(size_t(tip.size()), tipLength));

    const int32_t answer = Shell_NotifyIconA()(message, &copy);

    nidTray.cbSize = copy.cbSize;
    nidTray.hWnd = copy.hWnd;
    nidTray.uID = copy.uID;
    nidTray.uFlags = copy.uFlags;
    nidTray.uCallbackMessage = copy.uCallbackMessage;
    nidTray.hIcon = copy.hIcon;
    const QString back = vb::fromAnsi(QByteArray(copy.szTip, tipLength));
    for (int i = 0; i < tipLength; ++i)
        nidTray.szTip[i] = i < back.size() ? back[i].unicode() : 0;
    return answer;
}

vb::Variant Zorbin::Show() {
    vb::Variant result;
    rebuildToolTipField();
    nidTray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    setCommonFields();
    nidTray.hIcon = pictureHandle();
    // A refused add leaves bAffiche alone instead of clearing it: a second Show of an icon that is
    // already in is refused by NotifyArea, yet the icon is still there.
    if (callShell(NIM_ADD) != 0)
        bAffiche = true;
    return result;
}

void Zorbin::Hide() {
    // The flags stay as the last call left them, since a removal finds its icon by window and
    // identifier alone. If it is refused, bAffiche stays set.
    setCommonFields();
    if (callShell(NIM_DELETE) != 0)
        bAffiche = false;
}

QString Zorbin::ToolTipText() {
    return stToolTip;
}

void Zorbin::setToolTipText(QString& stData) {
    // A text of 70 characters keeps its first 63. The caller's string is not changed, and the
    // shortened text is what ToolTipText returns and the next Show sends.
    stToolTip = stData.left(maximumToolTip);
    rebuildToolTipField();
    if (bAffiche) {
        nidTray.uFlags = NIF_TIP;
        setCommonFields();
        callShell(NIM_MODIFY);
    }
}

bool Zorbin::EstAffiche() {
    return bAffiche;
}

com::ComPtr<com::IPicture> Zorbin::Picture() {
    return picTray->Picture();
}

void Zorbin::setPicture(const com::ComPtr<com::IPicture>& New_Picture) {
    // The box must have the new picture first, because pictureHandle reads the handle from it;
    // with no picture the handle is 0.
    picTray->setPicture(New_Picture);
    nidTray.hIcon = pictureHandle();
    if (bAffiche) {
        nidTray.uFlags = NIF_ICON;
        setCommonFields();
        callShell(NIM_MODIFY);
    }
    PropertyChanged(QStringLiteral("Picture"));
}

// Moves the box from its design position to the corner and fits the control around it, so the 750
// twips of the design size shrink to the box's 540.
void Zorbin::Initialize() {
    bAffiche = false;
    stToolTip.clear();
    picTray->setTop(0);
    picTray->setLeft(0);
    Resize();
}

// The size follows picTray, not the host: a size the host chooses is replaced by the box's own.
void Zorbin::Resize() {
    setWidth(picTray->Width());
    setHeight(picTray->Height());
}

void Zorbin::Terminate() {
    // Takes the icon away with the control, while picTray can still name the window it was added
    // for.
    if (bAffiche)
        Hide();
}

void Zorbin::ReadProperties(com::IPropertyBag& PropBag) {
    setPicture(
        com::StdPicture::fromVariant(PropBag.ReadProperty(QStringLiteral("Picture"), nothing())));
}

void Zorbin::WriteProperties(com::IPropertyBag& PropBag) {
    PropBag.WriteProperty(QStringLiteral("Picture"), com::StdPicture::toVariant(Picture()),
                          nothing());
}

void* Zorbin::findInterface(const com::IID& iid) {
    if (iid == IZorbin::interfaceId || iid == com::IDispatch::interfaceId)
        return static_cast<IZorbin*>(this);
    return UserControl::findInterface(iid);
}

// X carries the message number. A left release, 514, raises MouseUp with vbLeft and then Click; a
// double click reported as 515 and 514 raises DblClick, then MouseUp and Click. Click and DblClick
// carry no button, so the right and middle buttons raise them just as the left does.
void Zorbin::picTray_MouseMove(qint16 Button, qint16 Shift, float X, float Y) {
    Q_UNUSED(Button);
    Q_UNUSED(Shift);
    Q_UNUSED(Y);
    // A handler of the host may let the control go; it stays until all of
    // this message's events are out.
    const KeepAlive keepAlive = self();
    auto button = [](vbButton which) { return vb::VariantArray{vb::Variant(qint32(which))}; };
    // X is compared as it comes, so that no fraction or larger value is taken
    // for a message.
    auto is = [X](uint32_t message) { return X == float(message); };
    if (is(WM_LBUTTONDOWN)) {
        RaiseEvent(ZorbinEvents::dispidMouseDown, button(vbLeft));
    } else if (is(WM_LBUTTONUP)) {
        RaiseEvent(ZorbinEvents::dispidMouseUp, button(vbLeft));
        RaiseEvent(ZorbinEvents::dispidClick);
    } else if (is(WM_LBUTTONDBLCLK)) {
        RaiseEvent(ZorbinEvents::dispidDblClick);
    } else if (is(WM_RBUTTONDOWN)) {
        RaiseEvent(ZorbinEvents::dispidMouseDown, button(vbRight));
    } else if (is(WM_RBUTTONUP)) {
        RaiseEvent(ZorbinEvents::dispidMouseUp, button(vbRight));
        RaiseEvent(ZorbinEvents::dispidClick);
    } else if (is(WM_RBUTTONDBLCLK)) {
        RaiseEvent(ZorbinEvents::dispidDblClick);
    } else if (is(WM_MBUTTONDOWN)) {
        RaiseEvent(ZorbinEvents::dispidMouseDown, button(vbMiddle));
    } else if (is(WM_MBUTTONUP)) {
        RaiseEvent(ZorbinEvents::dispidMouseUp, button(vbMiddle));
        RaiseEvent(ZorbinEvents::dispidClick);
    } else if (is(WM_MBUTTONDBLCLK)) {
        RaiseEvent(ZorbinEvents::dispidDblClick);
    }
}
