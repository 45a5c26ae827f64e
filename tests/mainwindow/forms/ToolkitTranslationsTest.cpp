#include "forms/ToolkitTranslations.h"
#include "forms/TextBox.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

using namespace forms;

namespace {

// The texts of a context menu's entries, without their shortcut marks and keys.
QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    }
    return texts;
}

// Installs the translations for one test only: the other tests of the run
// read the toolkit's texts as they come.
struct Translated : ::testing::Test {
    void SetUp() override {
        translator = ToolkitTranslations::install(*QCoreApplication::instance());
        ASSERT_NE(translator, nullptr);
    }
    void TearDown() override {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QTranslator* translator = nullptr;
};

const QStringList french = {"Annuler", "Rétablir",  "Couper",           "Copier",
                            "Coller",  "Supprimer", "Tout sélectionner"};

} // namespace

TEST_F(Translated, AMultiLineBoxOffersItsEditingCommandsInFrench) {
    TextBox box;
    box.setMultiLine(true);
    auto* editor = box.findChild<QPlainTextEdit*>();
    ASSERT_NE(editor, nullptr);
    const std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
    EXPECT_EQ(entries(menu.get()), french);
}

TEST_F(Translated, AOneLineBoxOffersItsEditingCommandsInFrench) {
    TextBox box;
    box.setMultiLine(false);
    auto* editor = box.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    const std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
    EXPECT_EQ(entries(menu.get()), french);
}
