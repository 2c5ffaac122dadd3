#include "app/theme/style_manager.h"

#include "app/theme/theme_file.h"
#include "app/theme/theme_resources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

#include <deque>

namespace solvane {

namespace {

constexpr const char* StyleResourceDir = ":/styles";

struct TRegistry {
    std::deque<TThemeDefinition> Loaded; // readable themes, in resource order (stable addresses)
    QSet<QString> ReadPaths;             // resource files read so far, readable or not
    QString Active;
};

TRegistry& Registry() {
    static TRegistry Instance;
    return Instance;
}

const TThemeDefinition* FindLoaded(const QString& Name) {
    for (const TThemeDefinition& Theme : Registry().Loaded) {
        if (Theme.Name.compare(Name, Qt::CaseInsensitive) == 0) return &Theme;
    }
    return nullptr;
}

// Reads one theme resource into the registry; returns the theme when it is readable and new.
const TThemeDefinition* ReadResource(const QString& Path) {
    TRegistry& R = Registry();
    R.ReadPaths.insert(Path);
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        qWarning("Theme %s cannot be opened", qUtf8Printable(Path));
        return nullptr;
    }
    QString Error;
    std::optional<TThemeDefinition> Theme = ParseTheme(File.readAll(), &Error);
    if (!Theme) {
        qWarning("Theme %s skipped: %s", qUtf8Printable(Path), qUtf8Printable(Error));
        return nullptr;
    }
    if (FindLoaded(Theme->Name)) {
        qWarning("Theme %s skipped: the name \"%s\" is taken", qUtf8Printable(Path),
                 qUtf8Printable(Theme->Name));
        return nullptr;
    }
    R.Loaded.push_back(std::move(*Theme));
    return &R.Loaded.back();
}

// Reads the theme resources not read yet, in name order, until one called *StopAt turns up (all of them when
// StopAt is null).
const TThemeDefinition* ReadResources(const QString* StopAt) {
    EnsureThemeResources();
    const QDir Dir(QString::fromLatin1(StyleResourceDir));
    for (const QString& Entry : Dir.entryList(QDir::Files, QDir::Name)) {
        const QString Path = Dir.filePath(Entry);
        if (Registry().ReadPaths.contains(Path)) continue;
        const TThemeDefinition* Theme = ReadResource(Path);
        if (Theme && StopAt && Theme->Name.compare(*StopAt, Qt::CaseInsensitive) == 0) return Theme;
    }
    return nullptr;
}

void Apply(const TThemeDefinition& Theme) {
    // setStyle resets the application palette to the style's own, so the palette follows it; tool tips keep a
    // palette of their own.
    QApplication::setStyle(QStyleFactory::create(Theme.BaseStyle));
    QApplication::setPalette(Theme.Palette);
    QToolTip::setPalette(Theme.Palette);
    qApp->setStyleSheet(Theme.StyleSheet);
    Registry().Active = Theme.Name;
}

void ShowStyleNotFound(const QString& Name) {
    QMessageBox Box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("Stil '%1' nicht gefunden").arg(Name), QMessageBox::Close);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

} // namespace

bool TStyleManager::TrySetStyle(const QString& Name, bool ShowErrorDialog) {
    const TThemeDefinition* Theme = FindLoaded(Name);
    if (!Theme) Theme = ReadResources(&Name);
    if (Theme) {
        Apply(*Theme);
        return true;
    }
    if (ShowErrorDialog) ShowStyleNotFound(Name);
    return false;
}

QStringList TStyleManager::StyleNames() {
    ReadResources(nullptr);
    QStringList Names;
    for (const TThemeDefinition& Theme : Registry().Loaded)
        Names << Theme.Name;
    return Names;
}

QString TStyleManager::ActiveStyleName() {
    return Registry().Active;
}

} // namespace solvane
