#pragma once

class QCoreApplication;
class QTranslator;

namespace forms {

// The toolkit draws texts of its own (a text box's context menu, the keys of
// its standard boxes). The program speaks French whatever the system's
// language is, so these are always the toolkit's French ones.
class ToolkitTranslations {
public:
    // Loads the toolkit's French translations into the application, which
    // owns them. Null when they are not installed: the toolkit then keeps its
    // English texts and nothing else changes.
    static QTranslator* install(QCoreApplication& application);
};

} // namespace forms
