#include "mainwindow/frm_main.h"

#include "com/PropertyBag.h"
#include "forms/Clock.h"
#include "forms/Dialogs.h"
#include "forms/Screen.h"
#include "forms/Twips.h"
#include "forms/WindowManager.h"
#include "identity/ApplicationName.h"
#include "mainwindow/Affichage.h"
#include "mainwindow/Erreur.h"
#include "mainwindow/Memo.h"
#include "mainwindow/ZorbinIdentifiers.h"
#include "pictures/Pictures.h"
#include "runtime/App.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using forms::Twips;

namespace {

constexpr quint32 fondGris = 0x00D8E9EC;
constexpr quint32 noir = 0x00000000;
constexpr quint32 blanc = 0x00FFFFFF;

const QString section = QStringLiteral("ApplicationSettings");
const QString aucunTheme = QStringLiteral("(Il n'y a aucun thème pour l'instant)");
const QString aucunMemo = QStringLiteral("(Il n'y a aucun mémo dans ce thème)");

frm_main* currentWindow = nullptr;

// A list this long leaves megabytes behind when read again.
constexpr qint32 largeList = 1000;

// The C library keeps the heap freed by a large list for later; nothing
// later needs that much again soon.
void giveBackMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// A control's saved properties, kept with the window in the program. Without
// them the control starts as a new one.
com::ComPtr<com::IPropertyBag> savedProperties(const QString& control) {
    QFile file(QStringLiteral(":/frm_main/") + control + QStringLiteral(".properties"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    try {
        return com::PropertyBag::fromData(file.readAll());
    } catch (const vb::Error&) {
        return {};
    }
}

QString nomAppli() {
    return vb::CStr(Memo::strNomAppli);
}

// The setting that a position handed on to a list refresh was read from: the
// load handler hands on the very variables that hold the remembered positions.
QString reglageDe(const vb::Variant& value) {
    if (&value == &Memo::vIndexTheme)
        return QStringLiteral("IndexCurrentTheme");
    if (&value == &Memo::vIndexMemo)
        return QStringLiteral("IndexCurrentMemo");
    return QString();
}

// Selects the 16-bit list position that a stored setting or a number stands
// for. An error about a remembered position names its setting and file.
void selectPosition(forms::ListBox* list, const vb::Variant& value) {
    qint16 index;
    try {
        index = vb::CInt(value);
        // The error the list raises for a position it does not have, before
        // its Click can raise errors of its own.
        if (index < -1 || index >= list->ListCount())
            throw vb::Error::runtime(vb::errInvalidPropertyValue);
    } catch (const vb::Error& error) {
        const QString reglage = reglageDe(value);
        if (reglage.isEmpty())
            throw;
        throw forms::Settings::valueError(error, nomAppli(), reglage);
    }
    list->setListIndex(index);
}

// Puts the flag down however the fill ends.
class Remplissage {
public:
    Remplissage() { Memo::bRemplissage = true; }
    ~Remplissage() { Memo::bRemplissage = false; }
};

// Holds a flag of the window up while a block runs, however it ends.
class FlagUp {
public:
    explicit FlagUp(bool& flag) : flag(flag) { flag = true; }
    ~FlagUp() { flag = false; }
    FlagUp(const FlagUp&) = delete;
    FlagUp& operator=(const FlagUp&) = delete;

private:
    bool& flag;
};

} // namespace

frm_main::frm_main(QWidget* parent) : forms::Form(parent) {
    currentWindow = this;
    setObjectName(QStringLiteral("frm_main"));
    setCaption(QString());
    // No caption shows, but a screen reader still names the window.
    setAccessibleName(memo::applicationName);
    setBorderStyle(vbFixedDialog);
    setControlBox(false);
    setMoveable(false);
    setShowInTaskbar(false);
    setStartUpPosition(vbStartUpScreen);
    setForeColor(noir);
    setBackColor(fondGris);
    setWindowIcon(Pictures::windowIcon());
    // The pictures are drawn for the screen's device pixels, so that they stay
    // sharp where it has several to a logical pixel.
    const qreal ratio = devicePixelRatioF();
    setClientSize(8895, 7560);
    setLeft(-8955);
    setTop(45);
    // Small enough for every caption to fit its box at 96 dpi.
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPointSizeF(7.5);
    setFont(font);

    Icone = new forms::ComponentControl(this, zorbinControl::classId, zorbinControl::events,
                                        savedProperties(QStringLiteral("Icone")));
    Icone->setObjectName(QStringLiteral("Icone"));

    Picture1 = new forms::PictureBox(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setBorderStyle(0);
    Twips::place(Picture1, 960, 0, 6975, 975);
    Picture1->setPicture(Pictures::banner(Picture1->size(), ratio));

    cmd_masquer = makeButton(this, "cmd_masquer", QStringLiteral("Masquer"), Pictures::hide(ratio),
                             QStringLiteral("Cacher le Tarvelle dans la barre de tâches"), 7680,
                             6600, 1095, 855);

    fra_theme = makeFrame("fra_theme", QStringLiteral("Theme"), 120, 960, 8655, 2175);
    cmd_add_theme =
        makeButton(fra_theme, "cmd_add_theme", QStringLiteral("Ajouter"), Pictures::add(ratio),
                   QStringLiteral("Créer un nouveau thème"), 120, 240, 975, 855);
    cmd_ren_theme =
        makeButton(fra_theme, "cmd_ren_theme", QStringLiteral("Renommer"), Pictures::rename(ratio),
                   QStringLiteral("Renommer ce thème"), 1200, 1200, 975, 855);
    cmd_del_theme = makeButton(
        fra_theme, "cmd_del_theme", QStringLiteral("Supprimer"), Pictures::remove(ratio),
        QStringLiteral("Supprimer ce thème et tous les mémos qu'il contient"), 120, 1200, 975, 855);
    lst_themes = makeList(fra_theme, "lst_themes");

    fra_memo = makeFrame("fra_memo", QStringLiteral("Titre du mémo"), 120, 3240, 8655, 2175);
    cmd_add_memo =
        makeButton(fra_memo, "cmd_add_memo", QStringLiteral("Ajouter"), Pictures::add(ratio),
                   QStringLiteral("Ajouter un mémo"), 120, 240, 975, 855);
    cmd_move_memo =
        makeButton(fra_memo, "cmd_move_memo", QStringLiteral("Vers thème"), Pictures::move(ratio),
                   QStringLiteral("Déplacer ce mémo vers un autre thème"), 1200, 240, 975, 855);
    cmd_ren_memo =
        makeButton(fra_memo, "cmd_ren_memo", QStringLiteral("Renommer"), Pictures::rename(ratio),
                   QStringLiteral("Renommer ce mémo"), 1200, 1200, 975, 855);
    cmd_del_memo =
        makeButton(fra_memo, "cmd_del_memo", QStringLiteral("Supprimer"), Pictures::remove(ratio),
                   QStringLiteral("Supprimer ce mémo"), 120, 1200, 975, 855);
    lst_memos = makeList(fra_memo, "lst_memos");

    fra_contenu =
        makeFrame("fra_contenu", QStringLiteral("Contenu du mémo"), 120, 5520, 7365, 1935);
    lbl_memo_creation = makeLabel(fra_contenu, "lbl_memo_creation", QStringLiteral("Créé le :"),
                                  120, 240, 615, 255);
    lbl_memo_date_creation =
        makeLabel(fra_contenu, "lbl_memo_date_creation", QString(), 720, 240, 2175, 255);
    lbl_memo_modif = makeLabel(fra_contenu, "lbl_memo_modif",
                               QStringLiteral("Dernière modification le :"), 3000, 240, 1815, 255);
    lbl_memo_date_modif =
        makeLabel(fra_contenu, "lbl_memo_date_modif", QString(), 4800, 240, 2415, 255);
    for (forms::Label* label : {lbl_memo_creation, lbl_memo_modif}) {
        label->setBackColor(fondGris);
        label->setForeColor(noir);
    }
    txb_contenu = new forms::TextBox(fra_contenu);
    txb_contenu->setObjectName(QStringLiteral("txb_contenu"));
    txb_contenu->setMultiLine(true);
    txb_contenu->setScrollBars(forms::TextBox::vbVertical);
    txb_contenu->setBackColor(blanc);
    txb_contenu->setForeColor(noir);
    Twips::place(txb_contenu, 120, 480, 7095, 1335);
    txb_contenu->setEnabled(false);

    lbl_copyright = makeLabel(this, "lbl_copyright",
                              QStringLiteral("Tarvelle 1.0\nvos idées, notées d'un clic"), 7680,
                              5520, 1095, 975);
    lbl_copyright->setAlignment(forms::Label::vbCenter);
    lbl_copyright->setToolTipText(
        QStringLiteral("Tarvelle, le carnet de mémos qui se range dans la barre des tâches"));

    // The contents read better a little larger than the captions.
    QFont contents(QStringLiteral("DejaVu Sans"));
    contents.setPointSizeF(8);
    for (QWidget* box : {static_cast<QWidget*>(lst_themes), static_cast<QWidget*>(lst_memos),
                         txb_contenu->editor()})
        box->setFont(contents);

    Load.connect([this] { Form_Load(); });
    Unload.connect([this] { Form_Unload(); });
    lst_themes->Click.connect([this] { lst_themes_Click(); });
    lst_memos->Click.connect([this] { lst_memos_Click(); });
    cmd_masquer->Click.connect([this] { cmd_masquer_Click(); });
    txb_contenu->Change.connect([this] { txb_contenu_Change(); });
    txb_contenu->LostFocus.connect([this] {
        // The focus leaves the box because the window goes: the unload
        // handler decides what is written then.
        if (Unloading())
            return;
        txb_contenu_LostFocus();
    });
    Icone->event(zorbinControl::Click).connect([this] { Icone_Click(); });
}

frm_main::~frm_main() {
    if (currentWindow == this)
        currentWindow = nullptr;
}

frm_main* frm_main::current() {
    return currentWindow;
}

forms::CommandButton* frm_main::makeButton(QWidget* container, const char* name,
                                           const QString& caption, const QPixmap& picture,
                                           const QString& tag, double left, double top,
                                           double width, double height) {
    auto* button = new forms::CommandButton(container);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyle(forms::CommandButton::vbButtonGraphical);
    button->setCaption(caption);
    button->setPicture(picture);
    button->setTag(tag);
    button->setBackColor(fondGris);
    Twips::place(button, left, top, width, height);
    return button;
}

forms::Label* frm_main::makeLabel(QWidget* container, const char* name, const QString& caption,
                                  double left, double top, double width, double height) {
    auto* label = new forms::Label(container);
    label->setObjectName(QString::fromLatin1(name));
    label->setCaption(caption);
    Twips::place(label, left, top, width, height);
    return label;
}

forms::Frame* frm_main::makeFrame(const char* name, const QString& caption, double left, double top,
                                  double width, double height) {
    auto* frame = new forms::Frame(this);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setCaption(caption);
    frame->setBackColor(fondGris);
    frame->setForeColor(noir);
    Twips::place(frame, left, top, width, height);
    return frame;
}

forms::ListBox* frm_main::makeList(QWidget* container, const char* name) {
    auto* list = new forms::ListBox(container);
    list->setObjectName(QString::fromLatin1(name));
    list->setBackColor(blanc);
    list->setForeColor(noir);
    Twips::place(list, 2280, 240, 6255, 1815);
    list->setEnabled(false);
    return list;
}

QString frm_main::welcomeText() {
    const QString lflfcr = QStringLiteral("\n\n\r");
    return QStringLiteral("Bienvenue dans le Tarvelle.") + lflfcr +
           QStringLiteral("Cet utilitaire simple à utiliser vous permet d'enregistrer "
                          "rapidement des mémos.") +
           QStringLiteral(" Créez des thèmes pour classer vos mémos, et c'est parti...") + lflfcr +
           QStringLiteral("Un simple clic sur l'icône dans la barre des tâhces affiche ou "
                          "masque la fenêtre. Choisissez le thème, écrivez, c'est fini !") +
           QStringLiteral("\n\r") +
           QStringLiteral("Le contenu de votre mémo doit changer ? Sélectionnez-le dans la "
                          "liste, modifiez, et le tour est joué !") +
           QStringLiteral(" Pas de longues procédures d'enregistrement. Modifiez, et tout "
                          "s'enregistre automatiquement.") +
           lflfcr +
           QStringLiteral("Ne perdez plus vos idées ni votre temps : le Tarvelle réagira aussi "
                          "vite que votre esprit et vous garantira de ne plus rien oublier... "
                          "Sauf si vous l'oubliez lui ;)") +
           lflfcr + QStringLiteral("Bons mémos !");
}

void frm_main::Form_Load() {
    Memo::strNomAppli = memo::applicationName;
    try {
        Memo::bRemplissage = false;

        Memo::strConnexion = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                             vb::App::Path() +
                             QStringLiteral("\\Memo.mdb;Persist Security Info=False");
        Memo::cnxMemo = std::make_shared<ado::Connection>();
        Memo::cnxMemo->setCursorLocation(ado::adUseClient);
        Memo::cnxMemo->setConnectionString(Memo::strConnexion);
        Memo::cnxMemo->Open(QString(), QString(), QString(), -1);

        vb::Variant premierLancement =
            forms::GetSetting(nomAppli(), section, QStringLiteral("FirstLaunch"));
        if (premierLancement.asString().isEmpty()) {
            forms::SaveSetting(nomAppli(), section, QStringLiteral("FirstLaunch"),
                               QStringLiteral("0"));
            premierLancement = QStringLiteral("1");
        }
        bool accueil;
        try {
            accueil = vb::CBool(premierLancement);
        } catch (const vb::Error& error) {
            throw forms::Settings::valueError(error, nomAppli(), QStringLiteral("FirstLaunch"));
        }
        if (accueil) {
            forms::MsgBox(welcomeText(), forms::vbInformation,
                          QStringLiteral("Bienvenue dans le Tarvelle !"));
            forms::SaveSetting(nomAppli(), section, QStringLiteral("FirstLaunch"),
                               QStringLiteral("0"));
        }

        Memo::vIndexTheme =
            forms::GetSetting(nomAppli(), section, QStringLiteral("IndexCurrentTheme"));
        Memo::vIndexMemo =
            forms::GetSetting(nomAppli(), section, QStringLiteral("IndexCurrentMemo"));
        if (Memo::vIndexTheme.asString().isEmpty() || Memo::vIndexMemo.asString().isEmpty()) {
            forms::SaveSetting(nomAppli(), section, QStringLiteral("IndexCurrentTheme"),
                               QStringLiteral("-1"));
            forms::SaveSetting(nomAppli(), section, QStringLiteral("IndexCurrentMemo"),
                               QStringLiteral("-1"));
            Memo::vIndexTheme = qint16(-1);
            Memo::vIndexMemo = qint16(-1);
        }

        positionsRead = true;
        Update_Themes(Memo::vIndexTheme);
        Update_Memos(Memo::vIndexMemo);

        present();
    } catch (const vb::Error& error) {
        AfficheErreur(error.source() + QStringLiteral(" : ") + error.description());
    }
}

void frm_main::savePendingEdit() {
    // A memo only shown is left as the store has it, byte for byte.
    if (vb::CBool(Memo::bContenuModifie) && txb_contenu->editedByUser()) {
        try {
            txb_contenu_LostFocus();
        } catch (const vb::Error& error) {
            AfficheErreur(error.source() + QStringLiteral(" : ") + error.description());
        }
    }
}

void frm_main::Form_Unload() {
    // Text typed just before the session ends is kept like any other edit.
    savePendingEdit();
    forms::SaveSetting(nomAppli(), section, QStringLiteral("IndexCurrentTheme"),
                       QString::number(lst_themes->ListIndex()));
    forms::SaveSetting(nomAppli(), section, QStringLiteral("IndexCurrentMemo"),
                       QString::number(lst_memos->ListIndex()));
    slideOut();
}

void frm_main::present() {
    Icone->Let(zorbinControl::ToolTipText, QString(nomAppli() + QLatin1Char('\n') +
                                                   QStringLiteral("Clic : Afficher / Masquer")));
    Icone->Call(zorbinControl::Show);
    setLeft(-Width());
    // Centred, but inside the part of the screen that windows may cover: a
    // window taller than that keeps its top edge on the screen, since nothing
    // can move it.
    float top = std::floor((forms::Screen::Height() - Height()) / 2);
    top =
        std::min(top, forms::Screen::AvailableTop() + forms::Screen::AvailableHeight() - Height());
    top = std::max(top, forms::Screen::AvailableTop());
    setTop(top);
    Hide();
    if (startHidden)
        slideInPending = true;
    else
        slideIn();
    presented = true;
}

void frm_main::slideIn() {
    slideInPending = false;
    const float target = std::floor((forms::Screen::Width() - Width()) / 2);
    Show();
    for (float x = -Width(); x <= target; x += slideStep) {
        waitOneStep();
        setLeft(x);
    }
    Show();
}

void frm_main::slideOut() {
    Hide();
    const float start = std::floor((forms::Screen::Width() - Width()) / 2);
    Show();
    const float screenWidth = forms::Screen::Width();
    for (float x = start; x <= screenWidth; x += slideStep) {
        waitOneStep();
        setLeft(x);
    }
}

void frm_main::waitOneStep() {
    const float t0 = forms::Timer();
    float last = t0;
    for (;;) {
        // Asleep until the clock's next tick rather than spinning on it; no
        // event is handled meanwhile, as none may come in mid-slide.
        forms::Clock::sleepPast(last);
        const float now = forms::Timer();
        // The clock starts again from 0 at midnight: a reading below the
        // start means the step's time has passed too.
        if (now > t0 + minimumWait || now < t0)
            return;
        last = now;
    }
}

void frm_main::Icone_Click() {
    // Minimised by the window manager, the window is shown and yet not on the
    // screen: the click brings it back. A box or a dialog open above it waits
    // for the user's answer: hiding the window would leave it alone on the
    // screen, so the click brings the two forward instead.
    QWidget* modal = QApplication::activeModalWidget();
    if (Visible() && (modal || forms::WindowManager::minimized(this))) {
        bringForward();
        return;
    }
    if (!Visible() && slideInPending)
        slideIn();
    else
        setVisible(!Visible());
    if (!Visible())
        return;
    SetFocus();
    // A box or a dialog open above the window is what waits for the user.
    if (modal)
        forms::WindowManager::giveFocus(modal);
}

void frm_main::toggle() {
    // Before the presentation the window has nothing to show yet (the
    // greeting may be waiting for the user); on its way out, it is going.
    if (!presented || !Loaded() || Unloading())
        return;
    Icone_Click();
}

void frm_main::bringForward() {
    // Showing an unloaded window would load it again.
    if (!Loaded() || Unloading())
        return;
    forms::WindowManager::restore(this);
    if (slideInPending)
        slideIn();
    else
        setVisible(true);
    if (!Visible())
        return;
    SetFocus();
    QWidget* focused = this;
    // A box or a dialog open above the window is what waits for the user,
    // even where the window manager has minimised it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        forms::WindowManager::restore(modal);
        focused = modal;
    }
    forms::WindowManager::giveFocus(focused);
}

void frm_main::txb_contenu_Change() {
    if (lst_memos->ListIndex() < 0) {
        Memo::bContenuModifie = qint16(0);
    } else {
        Memo::bContenuModifie = qint16(1);
        Memo::vIdMemo = lst_memos->ItemData(lst_memos->ListIndex());
    }
}

void frm_main::txb_contenu_LostFocus() {
    if (!vb::CBool(Memo::bContenuModifie))
        return;
    writeContent();
    {
        // The memo the refresh selects again has just been written.
        FlagUp saved(savedJustNow);
        Update_Memos(qint16(lst_memos->ListIndex()));
    }
    Memo::bContenuModifie = qint16(0);
}

void frm_main::writeContent() {
    lastSave = {};
    const QString contenu = txb_contenu->Text() + QLatin1Char(' ');
    const qint16 idMemo = vb::CInt(Memo::vIdMemo);
    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    const QString before = storeVersion();
    Memo::rsMemos = Memo::dsMemo->Lire(QStringLiteral("sp_Memo_Upd_Contenu"), {contenu, idMemo});
    lastSave = {before, storeVersion(), idMemo};
}

QString frm_main::storeVersion() {
    if (!Memo::cnxMemo)
        return QString();
    try {
        return Memo::cnxMemo->StoreVersion();
    } catch (const vb::Error&) {
        return QString();
    }
}

std::shared_ptr<ado::Recordset> frm_main::memosAfterSave(qint32 theme) {
    const LastSave save = std::exchange(lastSave, {});
    // The content update changes its memo's content and date alone, which
    // neither the memos' order nor their theme depends on: when the store
    // moved by that one change since the list was read, only its record is
    // read again.
    if (!memosRead || memosReadTheme != theme || memosReadAt.isEmpty() ||
        memosReadAt != save.before || !ado::Connection::OnlyOwnChanges(save.before, save.after, 1))
        return nullptr;
    try {
        const ado::Fields& fields = memosRead->Fields();
        QStringList columns;
        qint32 key = -1;
        for (qint32 index = 0; index < fields.Count(); ++index) {
            const QString name = fields.Item(index).Name();
            if (name.compare(QStringLiteral("IdMemo"), Qt::CaseInsensitive) == 0)
                key = index;
            columns << QLatin1Char('"') +
                           QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                           QLatin1Char('"');
        }
        if (key < 0)
            return nullptr;
        const qint32 row = memosRead->findRecord(key, save.idMemo);
        if (row < 0)
            return nullptr;
        const auto fresh =
            Memo::cnxMemo->Execute(QStringLiteral("SELECT %1 FROM Memos WHERE IdMemo = %2")
                                       .arg(columns.join(QStringLiteral(", ")))
                                       .arg(save.idMemo));
        if (fresh->State() != ado::adStateOpen || fresh->RecordCount() != 1 ||
            !memosRead->replaceRecord(row, *fresh))
            return nullptr;
        memosReadAt = save.after;
        return memosRead->Clone();
    } catch (const vb::Error&) {
        return nullptr;
    }
}

void frm_main::showChoices(Choice choice, bool any) {
    const bool themes = choice == Choice::Theme;
    // In this order, one control after the other: which control takes the
    // focus from one that is disabled depends on it.
    if (!any) {
        lst_memos->Clear();
        lst_memos->AddItem(aucunMemo);
    }
    lst_memos->setEnabled(any);
    if (themes) {
        if (!any) {
            lst_themes->Clear();
            lst_themes->AddItem(aucunTheme);
        }
        lst_themes->setEnabled(any);
    }
    if (!any)
        txb_contenu->setText(QString());
    txb_contenu->setEnabled(any);
    for (forms::CommandButton* button :
         {cmd_add_memo, cmd_move_memo, cmd_ren_memo, cmd_del_memo, cmd_ren_theme, cmd_del_theme}) {
        const bool actsOnMemo =
            button == cmd_move_memo || button == cmd_ren_memo || button == cmd_del_memo;
        if (themes || actsOnMemo)
            button->setEnabled(any);
    }
}

void frm_main::Update_Themes(const vb::Variant& IndexTheme) {
    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    Memo::rsThemes = Memo::dsMemo->Lire(QStringLiteral("sp_Theme_GetAll"), vb::VariantArray());
    if (!Memo::rsThemes) {
        // No error is current here: the text ends with the empty description.
        AfficheErreur(QStringLiteral("Problème pour lire les données "));
        return;
    }

    const bool anyTheme = Memo::rsThemes->RecordCount() > 0;
    showChoices(Choice::Theme, anyTheme);
    if (!anyTheme)
        return;

    bool rempli;
    {
        Remplissage remplissage;
        rempli = RemplitBox(QStringLiteral("NomTheme"), lst_themes, Memo::rsThemes, 0, QString());
    }
    if (!rempli) {
        AfficheErreur(QStringLiteral("Problème pour afficher les données"));
        return;
    }
    selectPosition(lst_themes, IndexTheme);
}

void frm_main::Update_Memos(const vb::Variant& Position) {
    try {
        if (Memo::bRemplissage)
            return;
        if (!Memo::rsThemes)
            throw vb::Error::runtime(vb::errObjectVariableNotSet);
        if (Memo::rsThemes->RecordCount() <= 0)
            return;
        // No theme selected (the position -1 that an unload with nothing
        // selected saves): no memos to list, and nothing went wrong.
        if (lst_themes->ListIndex() < 0)
            return;
        const qint32 theme = lst_themes->ItemData(lst_themes->ListIndex());

        if (!Memo::dsMemo)
            throw vb::Error::runtime(vb::errObjectVariableNotSet);
        std::shared_ptr<ado::Recordset> records = memosAfterSave(theme);
        bool readWhole = false;
        if (!records) {
            const QString version = storeVersion();
            records = Memo::dsMemo->Lire(QStringLiteral("sp_memo_getall"), {theme});
            readWhole = true;
            memosReadAt = version;
            memosReadTheme = theme;
        }
        // The records the list was filled from before go once nothing is
        // bound to them any more: a large list gives its memory back then.
        const bool trim = readWhole && memosRead && memosRead->State() == ado::adStateOpen &&
                          memosRead->RecordCount() >= largeList;
        memosRead = records;
        Memo::rsMemos = records;
        struct GiveBack {
            bool trim;
            ~GiveBack() {
                if (trim)
                    giveBackMemory();
            }
        } giveBack{trim};

        const bool anyMemo = Memo::rsMemos->RecordCount() > 0;
        showChoices(Choice::Memo, anyMemo);
        if (!anyMemo)
            return;

        bool rempli;
        {
            Remplissage remplissage;
            rempli = RemplitBox(QStringLiteral("NomMemo"), lst_memos, Memo::rsMemos, 0, QString());
        }
        if (!rempli) {
            AfficheErreur(QStringLiteral("Problème pour afficher les données"));
            return;
        }
        selectPosition(lst_memos, Position);
    } catch (const vb::Error& error) {
        AfficheErreur(error.source() + QStringLiteral(" : ") + error.description());
    }
}

bool frm_main::saveBeforeLeaving(forms::ListBox* list) {
    if (savedJustNow || !vb::CBool(Memo::bContenuModifie) || !txb_contenu->editedByUser())
        return true;
    try {
        writeContent();
    } catch (const vb::Error& error) {
        AfficheErreur(error.source() + QStringLiteral(" : ") + error.description());
        // Back where the edit was made, so that it can still be copied or
        // saved; the box keeps it.
        const qint32 edited = list == lst_themes ? themeShown : vb::CLng(Memo::vIdMemo);
        for (int i = 0; i < list->ListCount(); ++i) {
            if (list->ItemData(i) == edited) {
                FlagUp back(puttingBack);
                list->setListIndex(i);
                break;
            }
        }
        return false;
    }
    Memo::bContenuModifie = qint16(0);
    if (list == lst_themes)
        return true;
    // The memos are read again after the save: the list's records hold the
    // content as it was.
    Update_Memos(qint16(list->ListIndex()));
    return false;
}

qint32 frm_main::memoBeingEdited() const {
    return vb::CBool(Memo::bContenuModifie) && txb_contenu->editedByUser() ? vb::CLng(Memo::vIdMemo)
                                                                           : 0;
}

void frm_main::refreshKeepingSelection() {
    if (!presented || memoBeingEdited() != 0 || !Memo::rsThemes)
        return;
    const auto selected = [](forms::ListBox* list) {
        const int index = list->ListIndex();
        return list->isEnabled() && index >= 0 ? list->ItemData(index) : 0;
    };
    const qint32 theme = selected(lst_themes);
    const qint32 memo = selected(lst_memos);
    const auto reselect = [](forms::ListBox* list, qint32 id) {
        if (!list->isEnabled())
            return;
        for (int index = 0; index < list->ListCount(); ++index)
            if (list->ItemData(index) == id) {
                list->setListIndex(index);
                return;
            }
    };
    Update_Themes(qint16(0));
    reselect(lst_themes, theme);
    reselect(lst_memos, memo);
}

void frm_main::lst_themes_Click() {
    if (puttingBack || !saveBeforeLeaving(lst_themes))
        return;
    themeShown = lst_themes->ItemData(lst_themes->ListIndex());
    Update_Memos(qint16(0));
}

void frm_main::lst_memos_Click() {
    if (puttingBack || !saveBeforeLeaving(lst_memos))
        return;
    if (!Memo::rsMemos)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    if (Memo::rsMemos->RecordCount() <= 0) {
        txb_contenu->setText(QString());
        return;
    }
    // The memo is found by its identifier: two memos may share a title.
    const qint32 idMemo = lst_memos->ItemData(lst_memos->ListIndex());
    Memo::rsMemos->MoveFirst();
    for (qint16 i = 0; i <= Memo::rsMemos->RecordCount() - 1; ++i) {
        if (vb::CLng(Memo::rsMemos->Fields().Item(0).Value()) == idMemo)
            break;
        Memo::rsMemos->MoveNext();
    }
    txb_contenu->setDataSource(Memo::rsMemos);
    lbl_memo_date_creation->setDataSource(Memo::rsMemos);
    lbl_memo_date_modif->setDataSource(Memo::rsMemos);
    lbl_memo_date_creation->setDataField(QStringLiteral("DateCrMemo"));
    lbl_memo_date_modif->setDataField(QStringLiteral("DateLastMMemo"));
    txb_contenu->setDataField(QStringLiteral("Memo"));
}

void frm_main::cmd_masquer_Click() {
    setVisible(false);
}
