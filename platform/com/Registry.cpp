#include "com/Registry.h"

#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace com {

namespace {

const QString source = QStringLiteral("Registre");
const QString defaultName = QStringLiteral("@");

QString folded(const QString& key) {
    return key.toLower();
}
QString valueKey(const QString& name) {
    return name.isEmpty() ? defaultName : name;
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

void check(bool ok) {
    if (!ok)
        throw vb::Error::runtime(vb::errInvalidProcedureCall);
}

} // namespace

QString Registry::filePath() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/components/registry.ini");
}

Registry Registry::read() {
    QFile file(filePath());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw vb::Error(75, source,
                        QStringLiteral("Impossible de lire le registre %1 : %2")
                            .arg(file.fileName(), file.errorString()));
    return fromText(file.readAll());
}

void Registry::update(const std::function<void(Registry&)>& change) {
    const QString path = filePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw vb::Error(75, source,
                        QStringLiteral("Impossible de créer le dossier du registre %1")
                            .arg(QFileInfo(path).absolutePath()));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000))
        throw vb::Error(
            70, source,
            QStringLiteral("Le registre %1 est occupé par un autre programme").arg(path));
    Registry registry = read();
    change(registry);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(registry.text()) < 0 || !file.commit())
        throw vb::Error(75, source,
                        QStringLiteral("Impossible d'écrire le registre %1 : %2")
                            .arg(path, file.errorString()));
}

bool Registry::hasKey(const QString& key) const {
    return entries.contains(folded(key));
}

std::optional<QString> Registry::value(const QString& key, const QString& name) const {
    const auto it = entries.constFind(folded(key));
    if (it == entries.constEnd())
        return std::nullopt;
    const auto found = it->values.constFind(valueKey(name));
    if (found == it->values.constEnd())
        return std::nullopt;
    return *found;
}

QStringList Registry::valueNames(const QString& key) const {
    const auto it = entries.constFind(folded(key));
    return it == entries.constEnd() ? QStringList() : it->values.keys();
}

QStringList Registry::subKeys(const QString& key) const {
    const QString prefix = folded(key) + QLatin1Char('\\');
    QStringList result;
    for (const Key& k : entries) {
        if (!folded(k.path).startsWith(prefix))
            continue;
        const QString part = k.path.mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
        if (!result.contains(part, Qt::CaseInsensitive))
            result.append(part);
    }
    return result;
}

QStringList Registry::keys() const {
    QStringList result;
    for (const Key& k : entries)
        result.append(k.path);
    return result;
}

void Registry::createKey(const QString& key) {
    check(!key.isEmpty() && !hasLineBreak(key) && !key.contains(QLatin1Char(']')) &&
          !key.startsWith(QLatin1Char('\\')) && !key.endsWith(QLatin1Char('\\')));
    if (!hasKey(key))
        entries.insert(folded(key), Key{key, {}});
}

void Registry::setValue(const QString& key, const QString& name, const QString& value) {
    check(!hasLineBreak(name) && !name.contains(QLatin1Char('=')) && !hasLineBreak(value));
    createKey(key);
    entries[folded(key)].values.insert(valueKey(name), value);
}

void Registry::removeValue(const QString& key, const QString& name) {
    const auto it = entries.find(folded(key));
    if (it != entries.end())
        it->values.remove(valueKey(name));
}

bool Registry::removeKeyIfEmpty(const QString& key) {
    const auto it = entries.find(folded(key));
    if (it == entries.end() || !it->values.isEmpty() || !subKeys(key).isEmpty())
        return false;
    entries.erase(it);
    return true;
}

QByteArray Registry::text() const {
    QString out = QStringLiteral("; Registre des composants : une section par clé, @ pour la "
                                 "valeur de la clé elle-même.\n");
    for (const Key& k : entries) {
        out += QStringLiteral("\n[") + k.path + QStringLiteral("]\n");
        // The key's own value first, then the others by name.
        if (k.values.contains(defaultName))
            out += defaultName + QLatin1Char('=') + k.values.value(defaultName) + QLatin1Char('\n');
        for (auto it = k.values.begin(); it != k.values.end(); ++it)
            if (it.key() != defaultName)
                out += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n');
    }
    return out.toUtf8();
}

Registry Registry::fromText(const QByteArray& bytes) {
    Registry registry;
    QString current;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2);
            if (!current.isEmpty() && !registry.hasKey(current))
                registry.entries.insert(folded(current), Key{current, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A line that is neither a section nor a value was not written here; it is skipped.
        if (current.isEmpty() || equals <= 0)
            continue;
        registry.entries[folded(current)].values.insert(line.left(equals), line.mid(equals + 1));
    }
    return registry;
}

} // namespace com
