/*
 * Links the changes of one object to their parents, then walks from the root to find what to show.
 * Where a change has several children, givesWay() picks the one that carries on the branch, and
 * the others each begin a conflict copy. Branches point into the list held by the tree, so they
 * are valid only as long as the tree is.
 */
#include "sync/ChangeTree.h"

#include <algorithm>

ChangeTree::ChangeTree(QList<SyncChange> changes) : all(std::move(changes)) {
    for (qsizetype index = 0; index < all.size(); ++index) {
        const SyncChange& change = all.at(index);
        if (change.parent.isEmpty()) {
            if (change.id == change.objet)
                root = index;
        } else {
            children[change.parent].append(index);
        }
    }
}

bool ChangeTree::givesWay(const SyncChange& a, const SyncChange& b) {
    if (a.deleted() != b.deleted())
        return a.deleted();
    // The clocks are fixed-width UTC texts, so comparing them as texts compares the times.
    if (a.horloge != b.horloge)
        return a.horloge < b.horloge;
    if (a.poste != b.poste)
        return a.poste < b.poste;
    return a.numero < b.numero;
}

QList<ChangeTree::Branch> ChangeTree::branches() const {
    QList<Branch> found;
    if (root < 0)
        return found;
    // Each branch is followed down its winning children; the others wait their
    // turn. A stack rather than recursion: a history may be long.
    QList<Branch> pending{{all.at(root).id, &all.at(root), nullptr}};
    while (!pending.isEmpty()) {
        Branch branch = pending.takeFirst();
        const SyncChange* node = branch.leaf;
        QList<Branch> copies;
        for (;;) {
            const auto next = children.constFind(node->id);
            if (next == children.constEnd() || next->isEmpty())
                break;
            QList<const SyncChange*> kids;
            for (const qsizetype index : *next)
                kids << &all.at(index);
            // Winner first: among a deletion, an edit at 10:00 and an edit at 10:05, the last one
            // leads and the deletion ends the list.
            std::sort(kids.begin(), kids.end(),
                      [](const SyncChange* a, const SyncChange* b) { return givesWay(*b, *a); });
            for (qsizetype index = 1; index < kids.size(); ++index)
                copies.append({kids.at(index)->id, kids.at(index), kids.at(index)});
            node = kids.first();
        }
        branch.leaf = node;
        found.append(branch);
        // A branch's own copies go ahead of those already waiting.
        pending = copies + pending;
    }
    return found;
}

const SyncChange* ChangeTree::head() const {
    const QList<Branch> list = branches();
    return list.isEmpty() ? nullptr : list.first().leaf;
}
