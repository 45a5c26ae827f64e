/*
 * Checks the question and the error message the window's code shows. RecordingResponder answers in
 * place of a user, from a queue, and records the text, buttons and title requested.
 */
#include "mainwindow/Erreur.h"
#include "forms/Dialogs.h"
#include "runtime/App.h"
#include "support/RecordingResponder.h"

#include <gtest/gtest.h>

using namespace forms;

// Cancel must count as a refusal, like No.
TEST(Erreur, ConfirmerIsTrueOnlyForYes) {
    RecordingResponder responder;
    responder.messageAnswers << vbYes << vbNo << vbCancel;
    EXPECT_TRUE(Confirmer(QStringLiteral("Supprimer 'a' ?"), QStringLiteral("Suppression")));
    EXPECT_FALSE(Confirmer(QStringLiteral("Supprimer 'b' ?"), QStringLiteral("Suppression")));
    EXPECT_FALSE(Confirmer(QStringLiteral("Supprimer 'c' ?"), QStringLiteral("Suppression")));
    ASSERT_EQ(responder.requests.size(), 3);
    EXPECT_EQ(responder.requests[1].prompt, QStringLiteral("Supprimer 'b' ?"));
    // 36 is vbYesNo (4) plus vbQuestion (32).
    EXPECT_EQ(responder.requests[1].buttons, 36);
    EXPECT_EQ(responder.requests[1].title, QStringLiteral("Suppression"));
}

TEST(Erreur, AfficheErreurIsTitledWithTheProgramsName) {
    RecordingResponder responder;
    AfficheErreur(QStringLiteral("RemplitBox :  : nom du champ inconnu "));
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("RemplitBox :  : nom du champ inconnu "));
    EXPECT_EQ(responder.requests[0].buttons, 16);
    // The title is the name of the running executable, here the test program, so renaming that
    // program breaks this line.
    EXPECT_EQ(responder.requests[0].title, QStringLiteral("mainwindow_tests"));
    EXPECT_EQ(responder.requests[0].title, vb::App::EXEName());
}
