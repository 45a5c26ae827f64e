/*
 * Searches the memos as the user types and hands the chosen one back to the caller. Each change of
 * the text refills two parallel sequences: the visible lines in the list and the ids in found,
 * where the same index means the same memo. Lines that only inform have no ids and come after the
 * results, or stand alone. Showing a result copies its ids into the dialog's chosen members and
 * closes it; the caller reads them afterwards and moves the selection itself.
 */
#include "commands/frm_search_memo.h"

#include "commands/DialogControls.h"
#include "data/SearchText.h"
#include "data/clsDataSource.h"
#include "mainwindow/Memo.h"
#include "pictures/Pictures.h"
#include "runtime/Conversions.h"

#include <QLocale>

namespace {

// Texts of any size, on one line of the list: what a line can show of them.
constexpr int longestPart = 160;

// Control characters and separators become spaces first, then simplified() merges runs of spaces
// and trims the ends. A text made only of such characters thus comes out empty.
QString oneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    line = line.simplified();
    // The ellipsis counts in the limit: a text of 200 characters becomes its first 159 plus the
    // ellipsis, 160 in all.
    if (line.size() > longestPart)
        line = line.left(longestPart - 1) + QChar(0x2026);
    return line;
}

// Expects at least 1. For 12 it says "12 autres mémos"; 1 has its own singular wording.
QString moreText(qint32 more) {
    const QString count = QLocale(QLocale::French).toString(more);
    return more == 1 ? QStringLiteral("… et 1 autre mémo : précisez la recherche")
                     : QStringLiteral("… et %1 autres mémos : précisez la recherche").arg(count);
}

} // namespace

frm_search_memo::frm_search_memo(QWidget* parent) : forms::Form(parent) {
    setObjectName(QStringLiteral("frm_search_memo"));
    setCaption(QStringLiteral("Rechercher un mémo"));
    setBorderStyle(vbFixedDialog);
    setControlBox(false);
    setShowInTaskbar(false);
    setStartUpPosition(vbStartUpOwner);
    setWindowIcon(Pictures::windowIcon());
    setClientSize(7200, 4920);
    DialogControls::dress(*this);

    txb_recherche = DialogControls::textBox(*this, "txb_recherche", false, 120, 120, 6960, 285);
    txb_recherche->setAccessibleName(QStringLiteral("Mots à rechercher"));
    lst_resultats = DialogControls::listBox(*this, "lst_resultats", 120, 525, 6960, 3765);
    lst_resultats->setAccessibleName(QStringLiteral("Mémos trouvés"));
    cmd_afficher = DialogControls::button(*this, "cmd_afficher", QStringLiteral("Afficher"), 4530,
                                          4425, 1215, 375);
    cmd_fermer = DialogControls::button(*this, "cmd_fermer", QStringLiteral("Fermer"), 5865, 4425,
                                        1215, 375);
    // Enter, in the box or the list, shows the memo selected.
    cmd_afficher->setDefault(true);
    cmd_fermer->setCancel(true);
    DialogControls::setTabOrder({txb_recherche, lst_resultats, cmd_afficher, cmd_fermer});

    txb_recherche->Change.connect([this] { txb_recherche_Change(); });
    lst_resultats->DblClick.connect([this] { cmd_afficher_Click(); });
    cmd_afficher->Click.connect([this] { cmd_afficher_Click(); });
    cmd_fermer->Click.connect([this] { cmd_fermer_Click(); });
}

QString frm_search_memo::noMatchText() {
    return QStringLiteral("aucun mémo ne correspond");
}

// Title "Pain", theme "Cuisine" and excerpt "farine" give "Pain — Cuisine : farine". With an empty
// excerpt the line ends after the theme, without a dangling colon.
QString frm_search_memo::resultLine(const QString& title, const QString& theme,
                                    const QString& excerpt) {
    QString line = oneLine(title) + QStringLiteral(" — ") + oneLine(theme);
    const QString shown = oneLine(excerpt);
    if (!shown.isEmpty())
        line += QStringLiteral(" : ") + shown;
    return line;
}

// Each key searches again, in the store as it is now; the store's bound on
// a statement's steps keeps any text from holding the window.
void frm_search_memo::txb_recherche_Change() {
    // The list and found are emptied together, before any return, so an old id can never answer
    // for a new line.
    lst_resultats->Clear();
    found.clear();
    const QString typed = txb_recherche->Text();
    if (typed.trimmed().isEmpty())
        return;
    const QString expression = SearchText::matchExpression(typed);
    // Something was typed, but it yields no expression to search for: the user is told that
    // nothing matches, and the store is not asked.
    if (expression.isEmpty()) {
        lst_resultats->AddItem(noMatchText());
        return;
    }
    // A local source leaves the shared Memo::dsMemo as it was, however many times the search runs.
    clsDataSource source;
    source.setConnect(Memo::cnxMemo);
    const auto results =
        source.Lire(QStringLiteral("sp_Memo_Search"), vb::VariantArray{vb::Variant(expression)});
    // Stops at the end of the results or at the display limit, whichever comes first.
    while (!results->Eof() && found.size() < largestShown) {
        const ado::Fields& fields = results->Fields();
        found.append({vb::CLng(fields.Item(QStringLiteral("IdMemo")).Value()),
                      vb::CLng(fields.Item(QStringLiteral("IdTheme")).Value())});
        lst_resultats->AddItem(
            resultLine(fields.Item(QStringLiteral("NomMemo")).Value().asString(),
                       fields.Item(QStringLiteral("NomTheme")).Value().asString(),
                       fields.Item(QStringLiteral("Extrait")).Value().asString()));
        results->MoveNext();
    }
    if (found.isEmpty()) {
        lst_resultats->AddItem(noMatchText());
        return;
    }
    // Rows remain only when the limit stopped the loop, so the second query is run just in that
    // case. If 130 memos match and 100 are listed, the added line announces 30.
    if (!results->Eof()) {
        const auto counted = source.Lire(QStringLiteral("sp_Memo_SearchCount"),
                                         vb::VariantArray{vb::Variant(expression)});
        lst_resultats->AddItem(
            moreText(vb::CLng(counted->Fields().Item(0).Value()) - qint32(found.size())));
    }
    // Enter right after typing shows the best match.
    lst_resultats->setListIndex(0);
}

void frm_search_memo::cmd_afficher_Click() {
    const int index = lst_resultats->ListIndex();
    // Ignores the informing lines: "no match" stands at 0 while found is empty, and the line about
    // further memos stands at found.size(). An index of -1 means that nothing is selected.
    if (index < 0 || index >= found.size())
        return;
    // Set only here, so after closing any other way the caller sees that no memo was chosen.
    chosen = true;
    chosenMemo = found.at(index).idMemo;
    chosenTheme = found.at(index).idTheme;
    unload();
}

void frm_search_memo::cmd_fermer_Click() {
    unload();
}
