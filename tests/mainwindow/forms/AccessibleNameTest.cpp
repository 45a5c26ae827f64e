/*
 * Checks the names and descriptions that the controls hand to a screen reader. A frame's caption
 * passes to the lists and text boxes inside it, a label names the box it is tied to, and a
 * button's tag becomes its description. For a text box the name is read on its inner editor, the
 * widget that takes the focus.
 */
#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/Frame.h"
#include "forms/Label.h"
#include "forms/ListBox.h"
#include "forms/TextBox.h"

#include <gtest/gtest.h>

using namespace forms;

// What a screen reader meets: the editor inside a text box, the list itself.
TEST(AccessibleNames, AFrameNamesTheListsAndBoxesInsideItAndFollowsItsCaption) {
    Form form;
    auto* frame = new Frame(&form);
    frame->setCaption(QStringLiteral("Theme"));
    auto* list = new ListBox(frame);
    auto* box = new TextBox(frame);
    auto* named = new ListBox(frame);
    // A name set by hand wins over the frame's, both at first and after the caption changes.
    named->setAccessibleName(QStringLiteral("Autre"));
    auto* button = new CommandButton(frame);
    button->setCaption(QStringLiteral("Ajouter"));
    form.Show();

    EXPECT_EQ(list->accessibleName(), QStringLiteral("Theme"));
    EXPECT_EQ(box->editor()->accessibleName(), QStringLiteral("Theme"));
    EXPECT_EQ(named->accessibleName(), QStringLiteral("Autre"));
    EXPECT_EQ(button->accessibleName(), QString());

    frame->setCaption(QStringLiteral("Titre du mémo"));
    EXPECT_EQ(list->accessibleName(), QStringLiteral("Titre du mémo"));
    EXPECT_EQ(box->editor()->accessibleName(), QStringLiteral("Titre du mémo"));
    EXPECT_EQ(named->accessibleName(), QStringLiteral("Autre"));
}

TEST(AccessibleNames, ALabelNamesItsBoxWhicheverEditorItHas) {
    Form form;
    auto* label = new Label(&form);
    label->setCaption(QStringLiteral("Entrez le titre du mémo :"));
    auto* box = new TextBox(&form);
    label->nameControl(box);
    EXPECT_EQ(box->editor()->accessibleName(), QStringLiteral("Entrez le titre du mémo :"));
    // editor() is asked again after the switch to several lines, as the name must hold for
    // whichever editor is then in use.
    box->setMultiLine(true);
    EXPECT_EQ(box->editor()->accessibleName(), QStringLiteral("Entrez le titre du mémo :"));
}

TEST(AccessibleNames, AButtonsTagIsWhatItIsSaidToDo) {
    CommandButton button;
    button.setCaption(QStringLiteral("Supprimer"));
    button.setTag(QStringLiteral("Supprimer ce mémo"));
    EXPECT_EQ(button.accessibleDescription(), QStringLiteral("Supprimer ce mémo"));
    EXPECT_EQ(button.Caption(), QStringLiteral("Supprimer"));
    EXPECT_EQ(button.Tag(), QStringLiteral("Supprimer ce mémo"));
}
