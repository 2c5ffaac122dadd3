// Reading theme files: every role of every group lands where it belongs, and any malformed file is refused
// with a message that names the problem. Also checks the stock theme for readable contrast.
#include "app/theme/theme_file.h"
#include "app/theme/theme_resources.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>

namespace solvane {
namespace {

// The colour roles of Qt 6.4 as documented, NoRole aside.
const char* const RoleNames[] = {
    "WindowText",  "Button",        "Light",       "Midlight",        "Dark",
    "Mid",         "Text",          "BrightText",  "ButtonText",      "Base",
    "Window",      "Shadow",        "Highlight",   "HighlightedText", "Link",
    "LinkVisited", "AlternateBase", "ToolTipBase", "ToolTipText",     "PlaceholderText"};
// The index ties the two tables together: entry R here must be the role that RoleNames[R] spells.
// The static_assert below compares only the lengths. A swapped pair is caught at run time, because
// ReadsEveryRoleOfEveryGroupIntoItsOwnSlot writes colours by name and reads them back by enum
// value.
const QPalette::ColorRole Roles[] = {QPalette::WindowText,    QPalette::Button,
                                     QPalette::Light,         QPalette::Midlight,
                                     QPalette::Dark,          QPalette::Mid,
                                     QPalette::Text,          QPalette::BrightText,
                                     QPalette::ButtonText,    QPalette::Base,
                                     QPalette::Window,        QPalette::Shadow,
                                     QPalette::Highlight,     QPalette::HighlightedText,
                                     QPalette::Link,          QPalette::LinkVisited,
                                     QPalette::AlternateBase, QPalette::ToolTipBase,
                                     QPalette::ToolTipText,   QPalette::PlaceholderText};
static_assert(std::size(RoleNames) == std::size(Roles));

// Pairs the key of a group in the file's "palette" object with the Qt group whose colours it must
// fill.
struct TGroup {
    const char* Key;
    QPalette::ColorGroup Group;
};
const TGroup Groups[] = {
    {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};

// A colour that differs for every role and group, so a role or group read into the wrong slot shows.
QColor DistinctColor(std::size_t Role, std::size_t Group) {
    // All three components stay within 0..255 for 20 roles and 3 groups: red runs from 10 to 238,
    // green is 40, 120 or 200, and blue falls from 250 to 41. Red alone tells the roles apart and
    // green the groups. A further role would still fit (red 250), but two more would push red past
    // 255 and make the colour invalid.
    return QColor(int(10 + Role * 12), int(40 + Group * 80), int(250 - Role * 11));
}

// Builds the smallest complete theme the tests start from. It leaves out "styleSheet", so the
// first test also shows that this key is optional, and the refusal cases can spoil one thing at a
// time.
QJsonObject ValidTheme() {
    QJsonObject Palette;
    for (std::size_t G = 0; G < std::size(Groups); ++G) {
        QJsonObject Colors;
        for (std::size_t R = 0; R < std::size(RoleNames); ++R) {
            // QColor::name() writes "#rrggbb", which holds 8 bits per component, so the integer
            // colours survive the trip through text exactly and can be compared with ==.
            Colors[QLatin1String(RoleNames[R])] = DistinctColor(R, G).name();
        }
        Palette[QLatin1String(Groups[G].Key)] = Colors;
    }
    return QJsonObject{{"name", "Test Theme"}, {"style", "Fusion"}, {"palette", Palette}};
}

QByteArray ToJson(const QJsonObject& Root) {
    return QJsonDocument(Root).toJson();
}

// Applies Edit to one group's colours. QJsonValue::toObject() returns a copy, so the changed
// object has to be stored back at both levels; without the two assignments after Edit, Root would
// stay as it was and the case would test a valid file.
void EditGroup(QJsonObject& Root, const char* Group, const std::function<void(QJsonObject&)>& Edit) {
    QJsonObject Palette = Root["palette"].toObject();
    QJsonObject Colors = Palette[QLatin1String(Group)].toObject();
    Edit(Colors);
    Palette[QLatin1String(Group)] = Colors;
    Root["palette"] = Palette;
}

TEST(ThemeFile, ReadsEveryRoleOfEveryGroupIntoItsOwnSlot) {
    QString Error;
    const auto Theme = ParseTheme(ToJson(ValidTheme()), &Error);
    // ASSERT rather than EXPECT, since the lines below dereference the optional.
    ASSERT_TRUE(Theme.has_value()) << Error.toStdString();
    EXPECT_EQ(Theme->Name, "Test Theme");
    EXPECT_EQ(Theme->BaseStyle, "Fusion");
    EXPECT_TRUE(Theme->StyleSheet.isEmpty());
    for (std::size_t G = 0; G < std::size(Groups); ++G) {
        for (std::size_t R = 0; R < std::size(Roles); ++R) {
            // With 60 distinct colours in play, a mismatch here means a value went to another slot
            // or was changed on the way, and the message names the group and role.
            EXPECT_EQ(Theme->Palette.color(Groups[G].Group, Roles[R]), DistinctColor(R, G))
                << Groups[G].Key << " " << RoleNames[R];
        }
    }
}

TEST(ThemeFile, TakesTheStyleSheetAsTextOrAsLines) {
    QJsonObject AsText = ValidTheme();
    AsText["styleSheet"] = "QToolTip { border: 1px solid red; }";
    QJsonObject AsLines = ValidTheme();
    AsLines["styleSheet"] = QJsonArray{"QMenu { margin: 2px; }", "QToolTip { padding: 1px; }"};

    // The error argument is left out here, so ParseTheme has to work without a place for its
    // message.
    const auto FromText = ParseTheme(ToJson(AsText));
    const auto FromLines = ParseTheme(ToJson(AsLines));
    ASSERT_TRUE(FromText && FromLines);
    EXPECT_EQ(FromText->StyleSheet, "QToolTip { border: 1px solid red; }");
    // Lines are joined with a single newline between them and none at the end.
    EXPECT_EQ(FromLines->StyleSheet, "QMenu { margin: 2px; }\nQToolTip { padding: 1px; }");
}

TEST(ThemeFile, RefusesMalformedFilesAndSaysWhy) {
    // One broken file. Make builds its bytes when the case runs, and Mentions is a piece of text
    // the message must contain, usually the offending key in quotes.
    struct TCase {
        const char* What;
        std::function<QByteArray()> Make;
        const char* Mentions;
    };
    // Turns an edit into a Make function that applies it to a fresh ValidTheme(), so no case sees
    // another's damage. Edit is captured by value because the parameter refers to a temporary that
    // is gone by the time the loop calls Make.
    auto Edited = [](const std::function<void(QJsonObject&)>& Edit) {
        return [Edit] {
            QJsonObject Root = ValidTheme();
            Edit(Root);
            return ToJson(Root);
        };
    };
    const TCase Cases[] = {
        {"not JSON", [] { return QByteArray("{ \"name\": "); }, "not JSON"},
        {"top level is an array", [] { return QByteArray("[1, 2]"); }, "not a JSON object"},
        {"no name", Edited([](QJsonObject& R) { R.remove("name"); }), "\"name\""},
        {"blank name", Edited([](QJsonObject& R) { R["name"] = "   "; }), "\"name\""},
        {"unknown Qt style", Edited([](QJsonObject& R) { R["style"] = "NoSuchStyle"; }), "NoSuchStyle"},
        {"no palette", Edited([](QJsonObject& R) { R.remove("palette"); }), "\"palette\""},
        {"disabled group missing", Edited([](QJsonObject& R) {
             // The palette is a copy, as in EditGroup, and must be put back into R after the
             // change.
             QJsonObject P = R["palette"].toObject();
             P.remove("disabled");
             R["palette"] = P;
         }),
         "\"disabled\""},
        {"unknown group", Edited([](QJsonObject& R) {
             QJsonObject P = R["palette"].toObject();
             // The three required groups stay in place and the extra one has valid colours, so
             // only its unknown key can be the reason for the refusal.
             P["normal"] = P["active"];
             R["palette"] = P;
         }),
         "\"normal\""},
        {"role missing in one group", Edited([](QJsonObject& R) {
             EditGroup(R, "inactive", [](QJsonObject& C) { C.remove("PlaceholderText"); });
         }),
         "\"PlaceholderText\""},
        {"unknown role", Edited([](QJsonObject& R) {
             EditGroup(R, "active", [](QJsonObject& C) { C["Foreground"] = "#000000"; });
         }),
         "\"Foreground\""},
        {"colour Qt cannot read", Edited([](QJsonObject& R) {
             // Five hex digits match none of the "#" forms QColor reads (3, 6, 8, 9 or 12 digits).
             EditGroup(R, "disabled", [](QJsonObject& C) { C["Base"] = "#12345"; });
         }),
         "\"Base\""},
        {"colour given as a number", Edited([](QJsonObject& R) {
             // 3355443 is 0x333333, a sensible colour if numbers were taken as RGB; the file
             // format accepts text only.
             EditGroup(R, "active", [](QJsonObject& C) { C["Window"] = 3355443; });
         }),
         "\"Window\""},
        {"style sheet of the wrong kind", Edited([](QJsonObject& R) { R["styleSheet"] = 7; }), "styleSheet"},
        {"style sheet line not text", Edited([](QJsonObject& R) {
             // The first element is valid, so the check has to reach past it to the number.
             R["styleSheet"] = QJsonArray{"QMenu {}", 5};
         }),
         "styleSheet"},
    };
    for (const TCase& Case : Cases) {
        QString Error;
        EXPECT_FALSE(ParseTheme(Case.Make(), &Error).has_value()) << Case.What;
        EXPECT_TRUE(Error.contains(QLatin1String(Case.Mentions))) << Case.What << ": " << Error.toStdString();
    }
}

// Contrast ratio of two colours from their relative luminances (1 = none, 21 = black on white).
double Luminance(const QColor& C) {
    // The sRGB transfer curve undone: a short linear piece near black, a power of 2.4 above it.
    // The weights below sum to 1, so white has luminance 1.
    auto Linear = [](double V) { return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    return 0.2126 * Linear(C.redF()) + 0.7152 * Linear(C.greenF()) + 0.0722 * Linear(C.blueF());
}
double Contrast(const QColor& A, const QColor& B) {
    const double La = Luminance(A), Lb = Luminance(B);
    // Taking the larger luminance as numerator makes the order of the arguments irrelevant. The
    // 0.05 keeps the divisor above zero when one colour is black.
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

TEST(StockTheme, IsDarkWithReadableTextInEveryGroup) {
    // Must come before the open: a path starting with ":/" is looked up among the resources
    // registered with Qt, not on disk.
    EnsureThemeResources();
    QFile File(":/styles/charcoal-dark-slate.json");
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    QString Error;
    const auto Theme = ParseTheme(File.readAll(), &Error);
    ASSERT_TRUE(Theme.has_value()) << Error.toStdString();
    EXPECT_EQ(Theme->Name, "Charcoal Dark Slate");
    const QPalette& P = Theme->Palette;

    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole Back :
             {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase}) {
            // As a measure of how dark this is, a neutral grey of 60 has a luminance of about
            // 0.045 and passes, while 64 has about 0.051 and fails.
            EXPECT_LT(Luminance(P.color(Group, Back)), 0.05)
                << "background role " << Back << " group " << Group;
        }
    }
    // A text role, the background it is drawn on, and the lowest contrast allowed between them in
    // that group.
    struct TPair {
        QPalette::ColorGroup Group;
        QPalette::ColorRole Fore, Back;
        double MinContrast;
    };
    const TPair Pairs[] = {
        {QPalette::Active, QPalette::WindowText, QPalette::Window, 7.0},
        {QPalette::Active, QPalette::Text, QPalette::Base, 7.0},
        {QPalette::Active, QPalette::ButtonText, QPalette::Button, 7.0},
        {QPalette::Active, QPalette::ToolTipText, QPalette::ToolTipBase, 7.0},
        {QPalette::Active, QPalette::HighlightedText, QPalette::Highlight, 4.5},
        {QPalette::Inactive, QPalette::WindowText, QPalette::Window, 7.0},
        {QPalette::Inactive, QPalette::HighlightedText, QPalette::Highlight, 4.5},
        {QPalette::Active, QPalette::PlaceholderText, QPalette::Base, 4.5},
        {QPalette::Active, QPalette::Link, QPalette::Base, 4.5},
        // Disabled text stays readable...
        {QPalette::Disabled, QPalette::WindowText, QPalette::Window, 3.0},
        {QPalette::Disabled, QPalette::Text, QPalette::Base, 3.0},
        {QPalette::Disabled, QPalette::ButtonText, QPalette::Button, 3.0},
    };
    for (const TPair& Pair : Pairs) {
        EXPECT_GE(Contrast(P.color(Pair.Group, Pair.Fore), P.color(Pair.Group, Pair.Back)), Pair.MinContrast)
            << "roles " << Pair.Fore << " on " << Pair.Back << " in group " << Pair.Group;
    }
    // ...but is visibly dimmer than enabled text.
    EXPECT_LT(Contrast(P.color(QPalette::Disabled, QPalette::WindowText),
                       P.color(QPalette::Disabled, QPalette::Window)),
              0.6 * Contrast(P.color(QPalette::Active, QPalette::WindowText),
                             P.color(QPalette::Active, QPalette::Window)));

    // The highlight is a muted slate blue: blue leads, but far from a saturated primary.
    const QColor Highlight = P.color(QPalette::Active, QPalette::Highlight);
    EXPECT_GT(Highlight.blue(), Highlight.red() + 30);
    EXPECT_GT(Highlight.blue(), Highlight.green());
    // HSV saturation is (max - min) / max. As blue is the largest component here, the bound keeps
    // the smallest one above 40% of it; (80, 100, 150), for instance, gives 0.47.
    EXPECT_LT(Highlight.hsvSaturationF(), 0.6);
}

} // namespace
} // namespace solvane
