#pragma once

#include "commands/CommandHandlers.h"
#include "data/ado/SqliteProvider.h"
#include "forms/Dialogs.h"
#include "mainwindow/frm_main.h"
#include "support/ProgramFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <cstring>
#include <functional>
#include <sqlite3.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// The main window with its command handlers on a store of the test's own, the
// dialogs answered by the responder, and the names of the stored queries that
// the program's connection runs recorded in order.
class CommandsFixture : public ProgramFixture {
public:
    void SetUp() override { makeStore(); }

    // A theme "Maison" with two memos, a theme "Travail" with three and a
    // theme "Vide" with none.
    void fillStore() {
        const qint32 maison = addTheme(QStringLiteral("Maison"));
        const qint32 travail = addTheme(QStringLiteral("Travail"));
        addTheme(QStringLiteral("Vide"));
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi "));
        addMemo(travail, QStringLiteral("Badge"), QStringLiteral("à renouveler "));
        addMemo(travail, QStringLiteral("Congés"), QStringLiteral("en août "));
    }

    // Starts the program's window at the remembered positions; what happened
    // during the start is forgotten.
    void start(int theme, int memo) {
        window = startWindow(theme, memo, [](frm_main& w) { CommandHandlers::attach(w); });
        ASSERT_TRUE(window->Visible()) << "the window did not start";
        ASSERT_TRUE(responder.requests.isEmpty());
        sqlite3_trace_v2(Memo::cnxMemo->provider(QString()).handle(), SQLITE_TRACE_STMT,
                         &CommandsFixture::trace, &calls);
    }

    // The next modal form is acted on by `body`, as a `Dialog`; whatever the
    // body leaves open is unloaded afterwards, so that the command goes on.
    template <class Dialog> void onDialog(std::function<void(Dialog&)> body) {
        responder.formActions << [body](forms::Form& form) {
            if (auto* dialog = qobject_cast<Dialog*>(&form))
                body(*dialog);
            else
                ADD_FAILURE() << "unexpected form " << form.objectName().toStdString();
            if (form.Loaded())
                form.unload();
        };
    }

    static void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Waits until the keyboard is in the dialog itself. A dialog counts as
    // active as soon as the window it belongs to is: its own activation comes
    // after.
    [[nodiscard]] static bool waitActive(QWidget* dialog) {
        return QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; });
    }

    static QStringList entries(const forms::ListBox* list) {
        QStringList texts;
        for (int i = 0; i < list->ListCount(); ++i)
            texts << list->List(i);
        return texts;
    }

    // Every theme with its memos, in list order: "theme[title=content|...]".
    QString contents() const {
        return rawValue(QStringLiteral(
            "SELECT coalesce(group_concat(entry, ' '), '') FROM (SELECT t.NomTheme || '[' || "
            "coalesce((SELECT group_concat(NomMemo || '=' || Memo, '|') FROM (SELECT NomMemo, "
            "Memo FROM Memos WHERE IdTheme = t.IdTheme ORDER BY Rang, IdMemo)), '') || ']' AS "
            "entry FROM Themes AS t ORDER BY t.Rang, t.IdTheme)"));
    }

    // Makes the store refuse a kind of write on a table, as a rule of its own
    // would. Made once the program has opened the store, which it would
    // otherwise refuse as not one of its own.
    void refuse(const char* event, const char* table) const {
        rawExec(QStringLiteral("CREATE TRIGGER refus BEFORE %1 ON %2 BEGIN SELECT "
                               "RAISE(ABORT, 'écriture refusée'); END")
                    .arg(QLatin1String(event), QLatin1String(table)));
    }

    // Makes the engine refuse to undo a transaction on the connection, and
    // lets it run everything else: the provider's own checks are set aside.
    static void refuseRollback(ado::Connection& connection) {
        sqlite3_set_authorizer(connection.provider(QString()).handle(), &refusingRollback, nullptr);
    }

    // Replaces the SQL text of one of the store's queries.
    void storeQuery(const char* name, const QString& sql) const {
        RawStore::replaceQuery(storePath(), QLatin1String(name), sql);
    }

    // The error box shown for an error of the store's refusing rule.
    static QString refusal() {
        return QStringLiteral("ADODB.Command : Opération refusée par une règle de la base de "
                              "mémos (écriture refusée).");
    }

    QList<forms::RecordingResponder::Request> errorBoxes() const {
        QList<forms::RecordingResponder::Request> boxes;
        for (const auto& box : responder.messageBoxes()) {
            if (box.buttons == forms::vbCritical)
                boxes << box;
        }
        return boxes;
    }

    std::unique_ptr<frm_main> window;
    QStringList calls;

private:
    static int refusingRollback(void*, int action, const char* operation, const char*, const char*,
                                const char*) {
        return action == SQLITE_TRANSACTION && operation && std::strcmp(operation, "ROLLBACK") == 0
                   ? SQLITE_DENY
                   : SQLITE_OK;
    }

    static int trace(unsigned, void* context, void* statement, void*) {
        static const QString lookup =
            QStringLiteral("SELECT TexteSql FROM Requetes WHERE NomRequete = '");
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        const QString text = QString::fromUtf8(sql);
        sqlite3_free(sql);
        if (text.startsWith(lookup))
            static_cast<QStringList*>(context)->append(text.mid(lookup.size()).chopped(1));
        return 0;
    }

    QString rawValue(const QString& sql) const { return RawStore::value(storePath(), sql); }
    void rawExec(const QString& sql) const { RawStore::exec(storePath(), sql); }
};
