#pragma once

#include <QString>

// A Yes/No question; true for Yes.
bool Confirmer(const QString& Question, const QString& Titre);
// The error box, titled with the program's name.
void AfficheErreur(const QString& Message);
