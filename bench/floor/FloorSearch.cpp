/*
 * Turns the typed text into a full-text expression and lists what the store finds for it. A change
 * of the text runs search(), which empties the list, has expression() build the query and asks the
 * store for at most 200 lines. The store is held by reference and must outlive the dialog.
 */
#include "FloorSearch.h"

#include "FloorStore.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

FloorSearch::FloorSearch(FloorStore& store, QWidget* parent)
    : QDialog(parent), store(store), words(new QLineEdit(this)), results(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Rechercher un mémo"));
    // memo's dialog: 7200 x 4920 twips.
    setFixedSize(480, 328);
    words->setGeometry(8, 8, 464, 19);
    results->setGeometry(8, 35, 464, 251);
    auto* show = new QPushButton(QStringLiteral("Afficher"), this);
    show->setGeometry(302, 295, 81, 25);
    show->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    close->setGeometry(391, 295, 81, 25);
    connect(show, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(words, &QLineEdit::textChanged, this, &FloorSearch::search);
}

QString FloorSearch::expression(const QString& typed) {
    QStringList terms;
    QString word;
    // Ends the current word as a quoted prefix term, so "pain, thé" becomes "pain"* AND "thé"*.
    // The quotes make a typed OR or NOT a plain word, and a run of separators adds no term.
    auto end = [&] {
        if (!word.isEmpty())
            terms << QLatin1Char('"') + word + QStringLiteral("\"*");
        word.clear();
    };
    for (const uint point : typed.toUcs4()) {
        if (terms.size() == 16)
            break;
        const QChar::Category category = QChar::category(char32_t(point));
        const bool letter =
            QChar::isLetterOrNumber(char32_t(point)) || category == QChar::Mark_NonSpacing ||
            category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        // A quote typed by the user lands here as a separator, so it cannot close a term early.
        if (!letter)
            end();
        else if (word.size() < 64)
            word += QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1);
    }
    if (terms.size() < 16)
        end();
    return terms.join(QStringLiteral(" AND "));
}

void FloorSearch::search() {
    results->clear();
    const QString typed = words->text();
    if (typed.trimmed().isEmpty())
        return;
    // Text of punctuation alone gives an empty expression, which is not sent to the store.
    const QString match = expression(typed);
    qint32 total = 0;
    const QStringList lines = match.isEmpty() ? QStringList() : store.search(match, 200, &total);
    if (lines.isEmpty()) {
        results->addItem(QStringLiteral("aucun mémo ne correspond"));
        return;
    }
    results->addItems(lines);
    // With 200 lines shown out of 350 found, the last row reads "… et 150 autres mémos".
    if (total > lines.size())
        results->addItem(QStringLiteral("… et %1 autres mémos").arg(total - lines.size()));
    results->setCurrentRow(0);
}
