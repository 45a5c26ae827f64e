/*
 * Fills a list control from a clone of the recordset, so that moving through the records leaves
 * the caller's own position alone. The control's type is checked first, then come an optional
 * placeholder row, one row per record, and the selection. The list is emptied before the recordset
 * and the field name are checked, so a failure there leaves it empty.
 */
#include "mainwindow/Affichage.h"

#include "forms/ListControl.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

#include <QWidget>

namespace {

const QString source = QStringLiteral("RemplitBox : ");

} // namespace

bool RemplitBox(const QString& NomChamp, QWidget* Controle,
                const std::shared_ptr<ado::Recordset>& rs, qint16 PremierItem,
                const QString& Recherche) {
    bool result = false;
    try {
        auto* liste = dynamic_cast<forms::ListControl*>(Controle);
        if (!liste)
            throw vb::Error(vb::vbObjectError + 10, source,
                            QStringLiteral("il ne s'agit pas d'une combobox "));
        if (liste->ListCount() != 0)
            liste->Clear();
        if (!rs)
            throw vb::Error::runtime(vb::errObjectVariableNotSet);
        std::shared_ptr<ado::Recordset> copie = rs->Clone(ado::adLockUnspecified);

        bool trouve = false;
        for (qint32 i = 0; i < copie->Fields().Count(); ++i) {
            if (copie->Fields().Item(i).Name() == NomChamp) {
                trouve = true;
                break;
            }
        }
        if (!trouve)
            throw vb::Error(vb::vbObjectError + 10, source,
                            QStringLiteral("nom du champ inconnu "));

        if (PremierItem != 0) {
            liste->AddItem(QStringLiteral("Elément non sélectionné"));
            liste->setItemData(liste->NewIndex(), 0);
        }
        if (copie->RecordCount() > 0)
            copie->MoveFirst();
        qint16 compteur = 0;
        while (compteur < copie->RecordCount()) {
            liste->AddItem(vb::CStr(copie->Fields().Item(NomChamp).Value()));
            liste->setItemData(liste->NewIndex(), vb::CLng(copie->Fields().Item(0).Value()));
            // The counter has 16 bits and cannot pass 32767: 32767 records load in full, while
            // with 32768 the last one is added and the overflow is raised after it.
            if (compteur == 32767)
                throw vb::Error::runtime(vb::errOverflow);
            ++compteur;
            copie->MoveNext();
        }

        int position;
        // A search text wins over the placeholder. Without one, row 0 is chosen when the
        // placeholder was added, and -1, no selection, when it was not.
        if (!Recherche.isEmpty())
            position = liste->findString(Recherche, -1);
        else
            position = PremierItem != 0 ? 0 : -1;
        liste->setListIndex(position);
        result = true;
    } catch (const vb::Error& error) {
        throw vb::Error(vb::vbObjectError + 101, error.source(), error.description());
    }
    return result;
}
