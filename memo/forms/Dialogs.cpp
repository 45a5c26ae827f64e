#include "forms/Dialogs.h"

#include "forms/DialogResponder.h"
#include "forms/ModalStack.h"
#include "forms/WindowManager.h"
#include "forms/WindowSystem.h"
#include "runtime/App.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace forms {

namespace {

DialogResponder*& currentResponder() {
    static DialogResponder* responder = nullptr;
    return responder;
}

QString titleOrProgramName(const QString& title) {
    return title.isEmpty() ? vb::App::EXEName() : title;
}

struct ButtonChoice {
    const char* text;
    int result;
    QMessageBox::ButtonRole role;
};

QList<ButtonChoice> buttonsOf(int style) {
    switch (style & 7) {
    case vbOKCancel:
        return {{"OK", vbOK, QMessageBox::AcceptRole},
                {"Annuler", vbCancel, QMessageBox::RejectRole}};
    case vbAbortRetryIgnore:
        return {{"Abandonner", vbAbort, QMessageBox::RejectRole},
                {"Réessayer", vbRetry, QMessageBox::AcceptRole},
                {"Ignorer", vbIgnore, QMessageBox::AcceptRole}};
    case vbYesNoCancel:
        return {{"Oui", vbYes, QMessageBox::ActionRole},
                {"Non", vbNo, QMessageBox::ActionRole},
                {"Annuler", vbCancel, QMessageBox::RejectRole}};
    case vbYesNo:
        // No role the box would take for Escape: a question must be answered.
        return {{"Oui", vbYes, QMessageBox::ActionRole}, {"Non", vbNo, QMessageBox::ActionRole}};
    case vbRetryCancel:
        return {{"Réessayer", vbRetry, QMessageBox::AcceptRole},
                {"Annuler", vbCancel, QMessageBox::RejectRole}};
    default:
        return {{"OK", vbOK, QMessageBox::AcceptRole}};
    }
}

// The answer the box's cancel gives: Annuler where there is one, Non for a
// question, Abandonner where the choice is between going on and giving up.
int cancelAnswer(int style) {
    switch (style & 7) {
    case vbOKCancel:
    case vbYesNoCancel:
    case vbRetryCancel:
        return vbCancel;
    case vbYesNo:
        return vbNo;
    case vbAbortRetryIgnore:
        return vbAbort;
    default:
        return vbOK;
    }
}

// The program is being closed from outside, or can no longer show anything:
// a box opened now is answered as its cancel would, without being shown.
bool answeredAtOnce() {
    return ModalStack::Cancelling() || WindowSystem::Gone();
}

// Some managers give the keyboard to no window when a box goes: the window it
// was opened from takes it back, at the control that had it.
void focusBack(const QPointer<QWidget>& opener) {
    if (opener && !WindowSystem::Gone())
        WindowManager::giveFocus(opener);
}

} // namespace

void Dialogs::setResponder(DialogResponder* responder) {
    currentResponder() = responder;
}

DialogResponder* Dialogs::responder() {
    return currentResponder();
}

int MsgBox(const QString& prompt, int buttons, const QString& title) {
    if (answeredAtOnce())
        return cancelAnswer(buttons);
    const QString caption = titleOrProgramName(title);
    if (DialogResponder* responder = currentResponder())
        return responder->messageBox(prompt, buttons, caption);

    const QPointer<QWidget> opener = QApplication::activeWindow();
    QMessageBox box(opener);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(prompt);
    switch (buttons & 0x70) {
    case vbCritical:
        box.setIcon(QMessageBox::Critical);
        break;
    case vbQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case vbExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case vbInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    const QList<ButtonChoice> choices = buttonsOf(buttons);
    QList<QPushButton*> made;
    for (const ButtonChoice& choice : choices)
        made.append(box.addButton(QString::fromUtf8(choice.text), choice.role));
    const int defaultPosition = (buttons & vbDefaultButton3)   ? 2
                                : (buttons & vbDefaultButton2) ? 1
                                                               : 0;
    box.setDefaultButton(made.value(defaultPosition, made.first()));
    // Escape answers Annuler, or OK when it is the only button; a Yes/No
    // question must be answered.
    QPushButton* escape = nullptr;
    for (int i = 0; i < choices.size(); ++i) {
        if (choices[i].result == vbCancel || (choices.size() == 1 && choices[i].result == vbOK))
            escape = made[i];
    }
    box.setEscapeButton(escape);
    // It blocks the window it was opened from, and not the tray icon.
    box.setWindowModality(opener ? Qt::WindowModal : Qt::ApplicationModal);
    bool cancelled = false;
    {
        const ModalStack::Entry open(&box, [&box, &cancelled] {
            cancelled = true;
            box.done(QDialog::Rejected);
        });
        box.exec();
    }
    focusBack(opener);
    if (cancelled)
        return cancelAnswer(buttons);
    const int pressed = made.indexOf(static_cast<QPushButton*>(box.clickedButton()));
    if (pressed < 0)
        return escape ? choices[made.indexOf(escape)].result : choices.first().result;
    return choices[pressed].result;
}

QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) {
    if (answeredAtOnce())
        return {};
    const QString caption = titleOrProgramName(title);
    if (DialogResponder* responder = currentResponder())
        return responder->inputBox(prompt, caption, defaultText);

    const QPointer<QWidget> opener = QApplication::activeWindow();
    QDialog dialog(opener);
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(prompt, &dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    auto* answer = new QLineEdit(&dialog);
    // The answer is taken whole, however long: the store says what it refuses.
    answer->setMaxLength(std::numeric_limits<int>::max());
    answer->setText(defaultText);
    auto* box = new QDialogButtonBox(&dialog);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(text);
    layout->addWidget(answer);
    layout->addWidget(box);
    dialog.setWindowModality(opener ? Qt::WindowModal : Qt::ApplicationModal);
    answer->selectAll();
    answer->setFocus();
    int result;
    {
        const ModalStack::Entry open(&dialog, [&dialog] { dialog.reject(); });
        result = dialog.exec();
    }
    focusBack(opener);
    if (result != QDialog::Accepted)
        return {};
    return answer->text();
}

} // namespace forms
