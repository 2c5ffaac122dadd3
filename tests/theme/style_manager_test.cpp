// Choosing a theme by name: letter case does not matter, the name inside the file counts (not the file's
// name), a match takes effect at once, and a miss leaves the look alone and says so in a modal error box.
// Besides the program's own theme the test program carries two more under ":/styles/": "Proof Sheet" in
// zz-misnamed.json and an unreadable broken.json.
#include "app/theme/style_manager.h"
#include "app/theme/theme_file.h"
#include "app/theme/theme_resources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <vector>

namespace solvane {
namespace {

TThemeDefinition ThemeFromResource(const QString& Path) {
    EnsureThemeResources();
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Path.toStdString();
    auto Theme = ParseTheme(File.readAll());
    EXPECT_TRUE(Theme.has_value()) << Path.toStdString();
    return Theme.value_or(TThemeDefinition{});
}

// True when the application palette and the tool tip palette hold every colour of Expected.
::testing::AssertionResult PaletteInEffect(const QPalette& Expected) {
    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole Role : ThemeColorRoles()) {
            const QColor Want = Expected.color(Group, Role);
            if (QApplication::palette().color(Group, Role) != Want ||
                QToolTip::palette().color(Group, Role) != Want) {
                return ::testing::AssertionFailure()
                       << "group " << Group << " role " << Role << ": want " << Want.name().toStdString()
                       << ", application has "
                       << QApplication::palette().color(Group, Role).name().toStdString()
                       << ", tool tips have " << QToolTip::palette().color(Group, Role).name().toStdString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Watches for modal message boxes while alive: records what each one shows and closes it with its Close
// button (or rejects it when it has none).
class TBoxCloser {
public:
    struct TSeen {
        QString Title;
        QString Text;
        QMessageBox::Icon Icon;
        QMessageBox::StandardButtons Buttons;
        qsizetype ButtonCount;
        Qt::TextFormat Format;
    };

    TBoxCloser() {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box || !Box->isVisible()) return;
            Seen.push_back({Box->windowTitle(), Box->text(), Box->icon(), Box->standardButtons(),
                            Box->buttons().size(), Box->textFormat()});
            if (QAbstractButton* Close = Box->button(QMessageBox::Close)) {
                Close->click();
            } else {
                Box->reject();
            }
        });
        FTimer.start(5);
    }

    std::vector<TSeen> Seen;

private:
    QTimer FTimer;
};

TEST(StyleManager, FindsTheStockThemeInAnyLetterCaseAndAppliesItAtOnce) {
    const TThemeDefinition Stock = ThemeFromResource(":/styles/charcoal-dark-slate.json");
    const TThemeDefinition Other = ThemeFromResource(":/styles/zz-misnamed.json");
    for (const char* Name :
         {"Charcoal Dark Slate", "charcoal dark slate", "CHARCOAL DARK SLATE", "cHARCOAL dARK sLATE"}) {
        // Start from the other theme, so that each round has something to change.
        ASSERT_TRUE(TStyleManager::TrySetStyle("Proof Sheet", false));
        ASSERT_TRUE(PaletteInEffect(Other.Palette));

        TBoxCloser Closer;
        EXPECT_TRUE(TStyleManager::TrySetStyle(Name)) << Name;
        EXPECT_TRUE(Closer.Seen.empty()) << Name;
        EXPECT_EQ(TStyleManager::ActiveStyleName(), "Charcoal Dark Slate") << Name;
        EXPECT_TRUE(PaletteInEffect(Stock.Palette)) << Name;
        EXPECT_EQ(qApp->styleSheet(), Stock.StyleSheet) << Name;
    }
}

TEST(StyleManager, AppliesTheBaseStyleOfTheTheme) {
    ASSERT_TRUE(TStyleManager::TrySetStyle("proof sheet", false));
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    ASSERT_TRUE(TStyleManager::TrySetStyle("charcoal dark slate", false));
    // The stock theme's style sheet wraps the base style while it is set; without it the base style shows.
    const QString Sheet = qApp->styleSheet();
    ASSERT_FALSE(Sheet.isEmpty());
    qApp->setStyleSheet(QString());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    qApp->setStyleSheet(Sheet);
}

TEST(StyleManager, KnowsThemesByTheNameInsideTheFile) {
    struct TCase {
        const char* Name;
        bool Found;
    };
    const TCase Cases[] = {
        {"Proof Sheet", true},
        {"PROOF SHEET", true},
        {"zz-misnamed", false},
        {"zz-misnamed.json", false},
        {"charcoal-dark-slate", false},
        {"charcoal-dark-slate.json", false},
        {"broken", false},
        {"Half Written", false}, // the unreadable file's would-be name
        {"Proof", false},
        {"", false},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(TStyleManager::TrySetStyle(Case.Name, false), Case.Found) << Case.Name;
    }
    EXPECT_EQ(TStyleManager::StyleNames(), QStringList({"Charcoal Dark Slate", "Proof Sheet"}));
}

TEST(StyleManager, ReportsAMissingThemeInAModalErrorBoxAndChangesNothing) {
    const TThemeDefinition Stock = ThemeFromResource(":/styles/charcoal-dark-slate.json");
    ASSERT_TRUE(TStyleManager::TrySetStyle("Charcoal Dark Slate", false));

    const char* const Names[] = {"Nope",        "Charcoal",    "charcoal-dark-slate",
                                 "50% Grau %1", "<b>Fett</b>", "Ölfarbe"};
    for (const char* Name : Names) {
        TBoxCloser Closer;
        EXPECT_FALSE(TStyleManager::TrySetStyle(QString::fromUtf8(Name))) << Name;
        ASSERT_EQ(Closer.Seen.size(), 1u) << Name;
        const TBoxCloser::TSeen& Box = Closer.Seen.front();
        EXPECT_EQ(Box.Text, "Stil '" + QString::fromUtf8(Name) + "' nicht gefunden");
        EXPECT_EQ(Box.Icon, QMessageBox::Critical);
        EXPECT_EQ(Box.Buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        EXPECT_EQ(Box.ButtonCount, 1);
        EXPECT_EQ(Box.Format, Qt::PlainText) << "a name must show as typed, never as markup";
        EXPECT_EQ(Box.Title, QGuiApplication::applicationDisplayName());

        EXPECT_EQ(TStyleManager::ActiveStyleName(), "Charcoal Dark Slate");
        EXPECT_TRUE(PaletteInEffect(Stock.Palette));
    }
}

TEST(StyleManager, StaysSilentAboutAMissingThemeWhenAskedTo) {
    TBoxCloser Closer;
    EXPECT_FALSE(TStyleManager::TrySetStyle("Nope", false));
    EXPECT_TRUE(Closer.Seen.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace solvane
