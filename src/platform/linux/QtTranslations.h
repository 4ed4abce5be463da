#pragma once
// Qt's own Traditional Chinese translations (qtbase_zh_TW from qt6-translations-l10n), so
// that the standard texts Qt draws for the hub (the file dialog, a text field's context
// menu, the standard buttons) read as the rest of the interface does.

class QTranslator;

namespace kd {

class QtTranslations {
public:
    // Loads them into the application from Qt's translations folder; null, and nothing
    // loaded, where they are not installed. The translator belongs to the application.
    static QTranslator *install();
};

}  // namespace kd
