#pragma once

#include "data/ado/Recordset.h"

#include <QString>
#include <memory>

class QWidget;

// Fills a list box or a combo box with one field of a recordset's records, the
// identifier (field 0) of each as its item data, and selects a position.
// Every failure is raised again as error 0x80040065 with its source and
// description.
bool RemplitBox(const QString& NomChamp, QWidget* Controle,
                const std::shared_ptr<ado::Recordset>& rs, qint16 PremierItem,
                const QString& Recherche);
