/*
 * Asks and reports through message boxes; for a question, whatever result is not Yes counts as
 * false.
 */
#include "mainwindow/Erreur.h"

#include "forms/Dialogs.h"
#include "runtime/App.h"

bool Confirmer(const QString& Question, const QString& Titre) {
    return forms::MsgBox(Question, forms::vbYesNo | forms::vbQuestion, Titre) == forms::vbYes;
}

void AfficheErreur(const QString& Message) {
    forms::MsgBox(Message, forms::vbCritical, vb::App::EXEName());
}
