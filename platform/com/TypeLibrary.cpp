/*
 * Reads the text that describes a library's classes into a TypeLibrary and answers lookups on the
 * result. fromFile takes the text out of a library file's resources and hands it to parse, which
 * goes through the lines once: a section header opens an entry, and the key lines after it fill
 * the entry opened last. Order therefore matters in the text. The first error ends the parse
 * without a result. The find methods return pointers into the library's own lists, valid only
 * while it lives and those lists stay unchanged.
 */
#include "com/TypeLibrary.h"

#include "com/Resources.h"

#include <QRegularExpression>

namespace com {

namespace {

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Takes decimal or 0x text and gives nothing for empty or other text. The result has 64 bits so
// that a full 32-bit pattern fits: 0xFFFFFFFF reads as 4294967295, and the caller's cast to its
// own type comes after.
std::optional<qint64> number(const QString& text) {
    bool ok = false;
    const QString t = text.trimmed();
    const qint64 value = t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)
                             ? t.mid(2).toLongLong(&ok, 16)
                             : t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The words match in lower case only; "PropGet" gives nothing, and the member line that holds it
// is refused.
std::optional<InvokeKind> kindOf(const QString& word) {
    if (word == QStringLiteral("method"))
        return InvokeKind::Method;
    if (word == QStringLiteral("propget"))
        return InvokeKind::PropertyGet;
    if (word == QStringLiteral("proplet"))
        return InvokeKind::PropertyLet;
    if (word == QStringLiteral("propset"))
        return InvokeKind::PropertySet;
    return std::nullopt;
}

// "0x60030004 method Show() As Variant"
std::optional<TypeLibrary::Member> parseMember(const QString& text) {
    // The groups are identifier, kind, name, parameter list and return type. The line above gives
    // 0x60030004, "method", "Show", an empty list and "Variant". The list ends at the first
    // closing parenthesis, so a parameter cannot contain one.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\S+)\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*(?:As\s+(\w+))?\s*$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    TypeLibrary::Member member;
    const std::optional<qint64> id = number(m.captured(1));
    const std::optional<InvokeKind> kind = kindOf(m.captured(2));
    if (!id || !kind)
        return std::nullopt;
    member.id = static_cast<DISPID>(*id);
    member.kind = *kind;
    member.name = m.captured(3);
    // Without an "As" part the group is empty, which is how returnType says none.
    member.returnType = m.captured(5);
    static const QRegularExpression parameterPattern(
        QStringLiteral(R"(^\s*(?:(ByRef|ByVal)\s+)?(\w+)\s+As\s+(\w+)\s*$)"));
    const QString list = m.captured(4).trimmed();
    // Splitting an empty text still yields one empty part, which the parameter pattern would
    // refuse; without this test "Show()" would fail.
    if (!list.isEmpty()) {
        for (const QString& part : list.split(QLatin1Char(','))) {
            const QRegularExpressionMatch p = parameterPattern.match(part);
            if (!p.hasMatch())
                return std::nullopt;
            // A parameter is by reference unless it says ByVal: "x As Long" gives true, "ByVal x
            // As Long" false.
            member.parameters.append(
                {p.captured(2), p.captured(3), p.captured(1) != QStringLiteral("ByVal")});
        }
    }
    return member;
}

} // namespace

std::optional<TypeLibrary> TypeLibrary::parse(const QByteArray& text, QString* error) {
    TypeLibrary library;
    enum class Section { None, Library, Interface, CoClass, Enum } section = Section::None;
    int lineNumber = 0;
    // Holds lineNumber by reference, so the message names the line reached when it is called, not
    // when the lambda was made.
    auto bad = [&](const QString& why) {
        fail(error,
             QStringLiteral("bibliothèque de types, ligne %1 : %2").arg(lineNumber).arg(why));
        return std::nullopt;
    };
    bool sawLibrary = false;
    for (const QString& raw : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        // Counted before blank and comment lines are skipped, so that the number in a message
        // matches the line in the text, starting at 1.
        ++lineNumber;
        // Trimming also drops the carriage return that a "\r\n" ending leaves after the split. A
        // semicolon starts a comment only at the front of a line; later it is part of the value.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Runs of spaces shrink to one, so "[ interface   Foo ]" still gives the two words
            // "interface" and "Foo". The size tests below rely on that.
            const QStringList words = line.mid(1, line.size() - 2).simplified().split(' ');
            const QString& kind = words[0];
            if (kind == QStringLiteral("library") && words.size() == 1) {
                section = Section::Library;
                sawLibrary = true;
            } else if ((kind == QStringLiteral("interface") ||
                        kind == QStringLiteral("dispinterface")) &&
                       words.size() == 2) {
                section = Section::Interface;
                // The entry goes into the list before its keys are read; the key lines reach it
                // through last(), which is why the list cannot be empty in the Interface section.
                // Classes and enumerations work alike.
                library.interfaces.append(Interface());
                library.interfaces.last().name = words[1];
                library.interfaces.last().dispatchOnly = kind == QStringLiteral("dispinterface");
            } else if (kind == QStringLiteral("coclass") && words.size() == 2) {
                section = Section::CoClass;
                library.classes.append(CoClass());
                library.classes.last().name = words[1];
            } else if (kind == QStringLiteral("enum") && words.size() == 2) {
                section = Section::Enum;
                library.enumerations.append(Enumeration());
                library.enumerations.last().name = words[1];
            } else {
                return bad(QStringLiteral("section inconnue %1").arg(line));
            }
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Position 0 would mean an empty key and -1 no equals sign at all. Only the first sign
        // splits the line, so "description=a=b" keeps "a=b" as its value.
        if (equals <= 0 || section == Section::None)
            return bad(QStringLiteral("ligne incomprise"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        auto guid = [&](GUID& out) { return GUID::fromString(value, out); };
        switch (section) {
        // Not reached, as the test above refuses keys outside a section; it keeps the switch
        // complete.
        case Section::None:
            break;
        case Section::Library:
            if (key == QStringLiteral("name")) {
                library.name = value;
            } else if (key == QStringLiteral("uuid")) {
                if (!guid(library.uuid))
                    return bad(QStringLiteral("identifiant incorrect"));
            } else if (key == QStringLiteral("version")) {
                // Exactly two numbers are needed: "1.2" gives major 1 and minor 2, while "1" and
                // "1.2.3" are refused.
                const QStringList parts = value.split(QLatin1Char('.'));
                bool okMajor = false;
                bool okMinor = false;
                if (parts.size() != 2)
                    return bad(QStringLiteral("version incorrecte"));
                library.majorVersion = parts[0].toInt(&okMajor);
                library.minorVersion = parts[1].toInt(&okMinor);
                if (!okMajor || !okMinor)
                    return bad(QStringLiteral("version incorrecte"));
            } else if (key == QStringLiteral("lcid")) {
                const auto n = number(value);
                if (!n)
                    return bad(QStringLiteral("langue incorrecte"));
                library.locale = quint32(*n);
            } else if (key == QStringLiteral("flags")) {
                library.flags = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            } else if (key == QStringLiteral("importlib")) {
                // Each importlib line adds one import, where a repeated name or uuid line replaces
                // the value before it.
                library.imports.append(value);
            } else {
                return bad(QStringLiteral("clé inconnue %1").arg(key));
            }
            break;
        case Section::Interface: {
            Interface& i = library.interfaces.last();
            if (key == QStringLiteral("uuid")) {
                if (!guid(i.uuid))
                    return bad(QStringLiteral("identifiant incorrect"));
            } else if (key == QStringLiteral("flags")) {
                i.flags = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            } else if (key == QStringLiteral("member")) {
                const std::optional<Member> member = parseMember(value);
                if (!member)
                    return bad(QStringLiteral("membre incorrect"));
                // The order of the lines becomes the order of the slots, so moving a member line
                // in the text changes its slot.
                i.members.append(*member);
            } else if (key == QStringLiteral("description") && !i.members.isEmpty()) {
                // Goes to the member read last. Before the first member of an interface the key
                // counts as unknown, since there is nothing to describe.
                i.members.last().description = value;
            } else {
                return bad(QStringLiteral("clé inconnue %1").arg(key));
            }
            break;
        }
        case Section::CoClass: {
            CoClass& c = library.classes.last();
            if (key == QStringLiteral("uuid")) {
                if (!guid(c.uuid))
                    return bad(QStringLiteral("identifiant incorrect"));
            } else if (key == QStringLiteral("flags")) {
                c.flags = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            } else if (key == QStringLiteral("interface")) {
                // Kept as a name and not looked up here, so a class may stand before its interface
                // in the text.
                c.defaultInterface = value;
            } else if (key == QStringLiteral("source")) {
                c.defaultSource = value;
            } else if (key == QStringLiteral("progid")) {
                c.progId = value;
            } else if (key == QStringLiteral("threadingmodel")) {
                c.threadingModel = value;
            } else if (key == QStringLiteral("miscstatus")) {
                const auto n = number(value);
                if (!n)
                    return bad(QStringLiteral("état incorrect"));
                c.miscStatus = quint32(*n);
            } else if (key == QStringLiteral("toolboxbitmap")) {
                const auto n = number(value);
                if (!n)
                    return bad(QStringLiteral("image incorrecte"));
                c.toolboxBitmap = int(*n);
            } else {
                return bad(QStringLiteral("clé inconnue %1").arg(key));
            }
            break;
        }
        case Section::Enum: {
            Enumeration& e = library.enumerations.last();
            if (key == QStringLiteral("uuid")) {
                if (!guid(e.uuid))
                    return bad(QStringLiteral("identifiant incorrect"));
            } else if (key == QStringLiteral("size")) {
                const auto n = number(value);
                if (!n)
                    return bad(QStringLiteral("taille incorrecte"));
                e.size = int(*n);
            } else if (key == QStringLiteral("value")) {
                const QStringList words = value.simplified().split(QLatin1Char(' '));
                // The size is tested first because words[1] exists only with two words. "None
                // 0xFFFFFFFF" passes, and the cast to 32 bits below makes its value -1.
                const auto n = words.size() == 2 ? number(words[1]) : std::nullopt;
                if (!n)
                    return bad(QStringLiteral("valeur incorrecte"));
                e.values.append({words[0], qint32(*n)});
            } else {
                return bad(QStringLiteral("clé inconnue %1").arg(key));
            }
            break;
        }
        }
    }
    // Only the name and the identifier are required; a library without version or lcid lines keeps
    // 0 for them.
    if (!sawLibrary || library.name.isEmpty() || library.uuid.isNull()) {
        lineNumber = 0;
        return bad(QStringLiteral("section [library] absente ou incomplète"));
    }
    return library;
}

// The same error pointer goes to the resource reader and to parse, which report their own
// failures; only an absent TYPELIB resource is reported here.
std::optional<TypeLibrary> TypeLibrary::fromFile(const QString& path, QString* error) {
    const std::optional<Resources> resources = Resources::fromFile(path, error);
    if (!resources)
        return std::nullopt;
    const std::optional<QByteArray> text = resources->find(QStringLiteral("TYPELIB"), 1);
    if (!text) {
        fail(error, QStringLiteral("« %1 » ne contient pas de bibliothèque de types").arg(path));
        return std::nullopt;
    }
    return parse(*text, error);
}

// Ignores case and returns the first match, or null when no interface has the name.
const TypeLibrary::Interface* TypeLibrary::findInterface(const QString& interfaceName) const {
    for (const Interface& i : interfaces)
        if (i.name.compare(interfaceName, Qt::CaseInsensitive) == 0)
            return &i;
    return nullptr;
}

const TypeLibrary::CoClass* TypeLibrary::findClass(const GUID& classId) const {
    for (const CoClass& c : classes)
        if (c.uuid == classId)
            return &c;
    return nullptr;
}

// The kind of member is not looked at: where a name stands on both a propget and a proplet line,
// the identifier of the first is returned. An unknown interface gives the same DISPID_UNKNOWN as
// an unknown member.
DISPID TypeLibrary::idOfName(const QString& interfaceName, const QString& memberName) const {
    if (const Interface* i = findInterface(interfaceName))
        for (const Member& m : i->members)
            if (m.name.compare(memberName, Qt::CaseInsensitive) == 0)
                return m.id;
    return DISPID_UNKNOWN;
}

} // namespace com
