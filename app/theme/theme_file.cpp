/*
 * Turns the JSON text of a theme into a TThemeDefinition, or into nothing plus an error text at
 * the first departure from the expected shape. ParseTheme checks the name, the Qt style, the
 * palette and the style sheet in that order, filling a local definition that is handed out only
 * when all of them pass. ReadGroup handles one palette group and takes its list of required roles
 * from ThemeColorRoles, so the accepted files follow the QPalette of the Qt in use.
 */
#include "app/theme/theme_file.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QStringList>
#include <QStyleFactory>

#include <algorithm>
#include <iterator>

namespace solvane {

namespace {

struct TGroupKey {
    const char* Key;
    QPalette::ColorGroup Group;
};

// Serves both as the list of permitted groups and as the list of required ones, so a row added
// here makes every existing theme file without that group invalid.
constexpr TGroupKey GroupKeys[] = {
    {"active", QPalette::Active},
    {"inactive", QPalette::Inactive},
    {"disabled", QPalette::Disabled},
};

QString RoleName(QPalette::ColorRole Role) {
    return QString::fromLatin1(QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(Role));
}

// Lets each check leave ParseTheme in one statement; a null Error just drops the text, and a
// successful parse never writes to it.
std::optional<TThemeDefinition> Fail(QString* Error, const QString& Message) {
    if (Error) *Error = Message;
    return std::nullopt;
}

// Reads one palette group: every role exactly once, nothing else.
bool ReadGroup(const QJsonObject& Colors, const QString& GroupKey, QPalette::ColorGroup Group,
               QPalette& Palette, QString& Error) {
    const QList<QPalette::ColorRole> Roles = ThemeColorRoles();
    QStringList Known;
    for (QPalette::ColorRole Role : Roles)
        Known << RoleName(Role);
    for (auto It = Colors.begin(); It != Colors.end(); ++It) {
        if (!Known.contains(It.key())) {
            Error =
                QStringLiteral("palette group \"%1\": unknown colour role \"%2\"").arg(GroupKey, It.key());
            return false;
        }
    }
    // An absent role is undefined and reported as missing, while a JSON null is a value and fails
    // the colour check below.
    for (QPalette::ColorRole Role : Roles) {
        const QString Name = RoleName(Role);
        const QJsonValue Value = Colors.value(Name);
        if (Value.isUndefined()) {
            Error = QStringLiteral("palette group \"%1\": colour role \"%2\" missing").arg(GroupKey, Name);
            return false;
        }
        // A default QColor is invalid, so a number or an object ends in the same error as an
        // unreadable colour string.
        const QColor Color = Value.isString() ? QColor::fromString(Value.toString()) : QColor();
        if (!Color.isValid()) {
            Error = QStringLiteral("palette group \"%1\": colour role \"%2\" is not a colour")
                        .arg(GroupKey, Name);
            return false;
        }
        Palette.setColor(Group, Role, Color);
    }
    return true;
}

} // namespace

QList<QPalette::ColorRole> ThemeColorRoles() {
    QList<QPalette::ColorRole> Roles;
    // NoRole lies inside the enum's range, not at its end, so it has to be skipped by value.
    for (int Role = 0; Role < QPalette::NColorRoles; ++Role) {
        if (Role != QPalette::NoRole) Roles << static_cast<QPalette::ColorRole>(Role);
    }
    return Roles;
}

std::optional<TThemeDefinition> ParseTheme(const QByteArray& Json, QString* Error) {
    QJsonParseError ParseError;
    const QJsonDocument Document = QJsonDocument::fromJson(Json, &ParseError);
    if (ParseError.error != QJsonParseError::NoError) {
        return Fail(
            Error,
            QStringLiteral("not JSON: %1 at offset %2").arg(ParseError.errorString()).arg(ParseError.offset));
    }
    if (!Document.isObject()) return Fail(Error, QStringLiteral("not a JSON object"));
    const QJsonObject Root = Document.object();

    TThemeDefinition Theme;
    // toString gives an empty string for an absent or non-string value, so those fail like a blank
    // name; " Dark " becomes "Dark".
    Theme.Name = Root.value(QLatin1String("name")).toString().trimmed();
    if (Theme.Name.isEmpty()) return Fail(Error, QStringLiteral("\"name\" missing or empty"));

    Theme.BaseStyle = Root.value(QLatin1String("style")).toString();
    if (!QStyleFactory::keys().contains(Theme.BaseStyle, Qt::CaseInsensitive)) {
        return Fail(Error, QStringLiteral("\"style\": no Qt style named \"%1\"").arg(Theme.BaseStyle));
    }

    const QJsonValue PaletteValue = Root.value(QLatin1String("palette"));
    if (!PaletteValue.isObject()) return Fail(Error, QStringLiteral("\"palette\" missing or not an object"));
    const QJsonObject PaletteObject = PaletteValue.toObject();
    for (auto It = PaletteObject.begin(); It != PaletteObject.end(); ++It) {
        const bool Known = std::any_of(std::begin(GroupKeys), std::end(GroupKeys),
                                       [&](const TGroupKey& G) { return It.key() == QLatin1String(G.Key); });
        if (!Known) return Fail(Error, QStringLiteral("unknown palette group \"%1\"").arg(It.key()));
    }
    for (const TGroupKey& G : GroupKeys) {
        const QString Key = QString::fromLatin1(G.Key);
        const QJsonValue Group = PaletteObject.value(Key);
        if (!Group.isObject()) {
            return Fail(Error, QStringLiteral("palette group \"%1\" missing or not an object").arg(Key));
        }
        QString GroupError;
        // A failure here may leave some colours set, but only in the local Theme, which is then
        // discarded.
        if (!ReadGroup(Group.toObject(), Key, G.Group, Theme.Palette, GroupError))
            return Fail(Error, GroupError);
    }

    // Leaving the key out is fine and keeps the sheet empty, but an explicit null is not undefined
    // and is rejected; ["a", "b"] becomes "a" and "b" on separate lines.
    const QJsonValue Sheet = Root.value(QLatin1String("styleSheet"));
    if (Sheet.isString()) {
        Theme.StyleSheet = Sheet.toString();
    } else if (Sheet.isArray()) {
        QStringList Lines;
        for (const QJsonValue& Line : Sheet.toArray()) {
            if (!Line.isString())
                return Fail(Error, QStringLiteral("\"styleSheet\": every line must be a string"));
            Lines << Line.toString();
        }
        Theme.StyleSheet = Lines.join(QLatin1Char('\n'));
    } else if (!Sheet.isUndefined()) {
        return Fail(Error, QStringLiteral("\"styleSheet\" must be a string or an array of lines"));
    }
    return Theme;
}

} // namespace solvane
