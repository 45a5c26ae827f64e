#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace com {

// The resources a library carries in its ".comres" section: its type library,
// pictures and version information, each by type and number. The section is
// UTF-8 text: a "@resource TYPE NUMBER [base64]" line opens each resource,
// whose body runs to the next such line; "@end" closes the list.
class Resources {
public:
    struct Resource {
        QString type;
        quint32 id = 0;
        QByteArray data;
    };

    static constexpr const char* sectionName = ".comres";

    // Nothing when the text is not a resource list; `error` says why.
    static std::optional<Resources> parse(const QByteArray& text, QString* error = nullptr);
    // The resources of a library file, read from its section headers.
    static std::optional<Resources> fromFile(const QString& path, QString* error = nullptr);

    const QList<Resource>& all() const { return resources; }
    std::optional<QByteArray> find(const QString& type, quint32 id) const;

private:
    QList<Resource> resources;
};

} // namespace com
