#pragma once

#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/ListBox.h"
#include "forms/TextBox.h"

#include <QList>

// Finds memos of every theme by the words of their title and content as they
// are typed; the one chosen is then shown in the main window.
class frm_search_memo : public forms::Form {
    Q_OBJECT
public:
    explicit frm_search_memo(QWidget* parent = nullptr);

    // Results listed at most; a line after them says how many more match.
    static constexpr int largestShown = 200;
    // The line shown for a text that no memo matches.
    static QString noMatchText();

    // A memo was chosen (Enter, "Afficher" or a double click): its theme and
    // itself, by identifier.
    bool Chosen() const { return chosen; }
    qint32 ChosenTheme() const { return chosenTheme; }
    qint32 ChosenMemo() const { return chosenMemo; }

    forms::TextBox* txb_recherche;
    forms::ListBox* lst_resultats;
    forms::CommandButton* cmd_afficher;
    forms::CommandButton* cmd_fermer;

private:
    void txb_recherche_Change();
    void cmd_afficher_Click();
    void cmd_fermer_Click();

    // One line of the list: the memo's title, its theme's name and the excerpt.
    static QString resultLine(const QString& title, const QString& theme, const QString& excerpt);

    struct Found {
        qint32 idMemo = 0;
        qint32 idTheme = 0;
    };
    // The memos of the list's first lines, in their order; the lines after
    // them say something and choose nothing.
    QList<Found> found;
    bool chosen = false;
    qint32 chosenTheme = 0;
    qint32 chosenMemo = 0;
};
