#pragma once

#include "sync/SyncChange.h"

#include <QHash>
#include <QList>
#include <QString>

// The changes of one object, each under the one it was made on, and what they
// show: decided by the tree alone, so that two computers that know the same
// changes show the same, whatever the order in which they came.
class ChangeTree {
public:
    // The changes of one object, its creation among them.
    explicit ChangeTree(QList<SyncChange> changes);

    struct Branch {
        // The root's id for the object itself, else the id of the change that
        // lost and began the branch.
        QString id;
        // The change whose state the branch shows.
        const SyncChange* leaf = nullptr;
        // The change that began a conflict copy; null for the object itself.
        const SyncChange* fork = nullptr;
    };
    // The object first, then its conflict copies; empty without a root.
    QList<Branch> branches() const;
    // The change the object shows: the leaf of its first branch, or null.
    const SyncChange* head() const;

    // Whether `a` gives way to `b` among the children of one change: an edit
    // beats a deletion, then the later clock, then the higher computer, then
    // the higher change number.
    static bool givesWay(const SyncChange& a, const SyncChange& b);

private:
    QList<SyncChange> all;
    QHash<QString, QList<qsizetype>> children;
    qsizetype root = -1;
};
