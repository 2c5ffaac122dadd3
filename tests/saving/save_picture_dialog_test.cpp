// The save dialog, driven from timers while its modal loop runs: settings, remembered choices, cancelling,
// the extension rule, and no question before replacing a file.
#include "app/saving/save_picture_dialog.h"

#include "app/saving/bitmap_file.h"
#include "qt_helpers.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

// Readable QString and QSize values in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}
inline void PrintTo(const QSize& Size, std::ostream* Out) {
    *Out << Size.width() << " x " << Size.height();
}

namespace solvane {
namespace {

const QString PngEntry = "Portable Network Graphics (*.png)";
const QString JpgEntry = "JPEG-Grafikdatei (*.jpg)";
const QString JpegEntry = "JPEG-Grafikdatei (*.jpeg)";
const QString BmpEntry = "Bitmaps (*.bmp)";

QLineEdit* NameField(QFileDialog& Dialog) {
    return Dialog.findChild<QLineEdit*>("fileNameEdit");
}

// What the user does in the file dialog: optionally go to a folder, pick a file type, type a name (in that
// order, as picking a type rewrites the extension of a name already typed), then confirm or cancel.
struct TUserInput {
    QString Folder = {};
    QString Entry = {};
    QString Name = {};
    QSize ResizeTo = {};
    enum { Confirm, CancelButton, CloseWindow } Finish = Confirm;
};

void Act(QFileDialog& Dialog, const TUserInput& Input) {
    if (!Input.Folder.isEmpty()) Dialog.setDirectory(Input.Folder);
    if (!Input.Entry.isEmpty()) {
        Dialog.selectNameFilter(Input.Entry);
        EXPECT_EQ(Dialog.selectedNameFilter(), Input.Entry);
    }
    if (!Input.Name.isNull()) {
        QLineEdit* Field = NameField(Dialog);
        EXPECT_NE(Field, nullptr);
        if (Field) Field->setText(Input.Name);
    }
    if (Input.ResizeTo.isValid()) Dialog.resize(Input.ResizeTo);
    auto* Buttons = Dialog.findChild<QDialogButtonBox*>();
    EXPECT_NE(Buttons, nullptr);
    switch (Input.Finish) {
    case TUserInput::Confirm:
        if (QPushButton* Save = Buttons ? Buttons->button(QDialogButtonBox::Save) : nullptr) {
            EXPECT_TRUE(Save->isEnabled());
            Save->click();
        } else {
            ADD_FAILURE() << "no Save button";
        }
        break;
    case TUserInput::CancelButton:
        if (QPushButton* Cancel = Buttons ? Buttons->button(QDialogButtonBox::Cancel) : nullptr)
            Cancel->click();
        else
            ADD_FAILURE() << "no Cancel button";
        break;
    case TUserInput::CloseWindow:
        Dialog.close();
        break;
    }
}

// What the dialog offered when it opened.
struct TOffered {
    bool Opened = false;
    QWidget* Parent = nullptr;
    bool Modal = false;
    bool QtDialog = false;
    bool ConfirmsOverwrite = true;
    QFileDialog::AcceptMode Mode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode Files = QFileDialog::ExistingFile;
    QStringList Entries;
    QString Entry = {};
    QString Name = {};
    QString Folder = {};
    QSize Size = {};
};

// Runs Execute while a timer plays the user's part. Anything else that opens modally meanwhile (a question
// before replacing a file) is counted and dismissed; a dialog still open after a few seconds is cancelled, so
// a fault shows as a failure rather than a hang.
struct TRun {
    bool Result = false;
    TOffered Offered;
    int OtherModals = 0;
    bool TimedOut = false;
};

TRun ExecuteAsUser(TSavePictureDialog& Dialog, const TUserInput& Input) {
    TRun R;
    test::OnNextModal([&R, Input](QWidget* Window) {
        auto* FileDialog = qobject_cast<QFileDialog*>(Window);
        if (!FileDialog) {
            ADD_FAILURE() << "the modal window is no file dialog";
            Window->close();
            return;
        }
        TOffered& O = R.Offered;
        O.Opened = true;
        O.Parent = FileDialog->parentWidget();
        O.Modal = FileDialog->isModal() && QApplication::activeModalWidget() == FileDialog;
        O.QtDialog = FileDialog->testOption(QFileDialog::DontUseNativeDialog);
        O.ConfirmsOverwrite = !FileDialog->testOption(QFileDialog::DontConfirmOverwrite);
        O.Mode = FileDialog->acceptMode();
        O.Files = FileDialog->fileMode();
        O.Entries = FileDialog->nameFilters();
        O.Entry = FileDialog->selectedNameFilter();
        if (QLineEdit* Field = NameField(*FileDialog)) O.Name = Field->text();
        O.Folder = FileDialog->directory().absolutePath();
        O.Size = FileDialog->size();
        Act(*FileDialog, Input);
    });

    QElapsedTimer Clock;
    Clock.start();
    QTimer Watchdog;
    QObject::connect(&Watchdog, &QTimer::timeout, [&R, &Clock] {
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal) return;
        if (!qobject_cast<QFileDialog*>(Modal)) {
            ++R.OtherModals;
            Modal->close();
        } else if (Clock.elapsed() > 5000) {
            R.TimedOut = true;
            Modal->close();
        }
    });
    Watchdog.start(20);
    R.Result = Dialog.Execute();
    Watchdog.stop();
    return R;
}

class SavePictureDialogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Folder = Dir.path();
    }
    QString PathOf(const QString& Name) const { return Dir.filePath(Name); }

    QTemporaryDir Dir;
    QString Folder = {};
    QWidget Owner;
};

TEST_F(SavePictureDialogTest, FirstDialogOffersTheFileTypesAndNothingPreset) {
    TSavePictureDialog Dialog(&Owner);
    EXPECT_EQ(Dialog.Filter(), "Portable Network Graphics (*.png)|*.png|JPEG-Grafikdatei (*.jpg)|*.jpg|"
                               "JPEG-Grafikdatei (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp");
    EXPECT_EQ(Dialog.DefaultExt(), ".png");

    const TRun R = ExecuteAsUser(Dialog, {.Finish = TUserInput::CancelButton});
    ASSERT_TRUE(R.Offered.Opened);
    EXPECT_EQ(R.Offered.Parent, &Owner);
    EXPECT_TRUE(R.Offered.Modal);
    EXPECT_TRUE(R.Offered.QtDialog);
    EXPECT_FALSE(R.Offered.ConfirmsOverwrite);
    EXPECT_EQ(R.Offered.Mode, QFileDialog::AcceptSave);
    EXPECT_EQ(R.Offered.Files, QFileDialog::AnyFile);
    EXPECT_EQ(R.Offered.Entries, (QStringList{PngEntry, JpgEntry, JpegEntry, BmpEntry}));
    EXPECT_EQ(R.Offered.Entry, PngEntry);
    EXPECT_EQ(R.Offered.Name, "");

    EXPECT_FALSE(R.Result);
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(Dialog.FileName(), "");
    EXPECT_EQ(Dialog.FilterIndex(), 1);
}

TEST_F(SavePictureDialogTest, RemembersNameAndTypeAndCancellingChangesNeither) {
    TSavePictureDialog Dialog(&Owner);

    const TRun First = ExecuteAsUser(Dialog, {.Folder = Folder, .Entry = JpgEntry, .Name = "bild"});
    EXPECT_TRUE(First.Result);
    EXPECT_EQ(Dialog.FileName(), PathOf("bild.jpg"));
    EXPECT_EQ(Dialog.FilterIndex(), 2);

    // The next dialog opens on that file and type; the user picks another type and a name with an extension
    // of its own, which must survive being offered again with that type selected.
    const TRun Second = ExecuteAsUser(Dialog, {.Entry = BmpEntry, .Name = "zweites.png"});
    EXPECT_EQ(Second.Offered.Folder, Folder);
    EXPECT_EQ(Second.Offered.Name, "bild.jpg");
    EXPECT_EQ(Second.Offered.Entry, JpgEntry);
    EXPECT_TRUE(Second.Result);
    EXPECT_EQ(Dialog.FileName(), PathOf("zweites.png"));
    EXPECT_EQ(Dialog.FilterIndex(), 4);

    // Cancelled or closed after changing type and name: the choice stays, and is offered again.
    for (const auto Finish : {TUserInput::CancelButton, TUserInput::CloseWindow}) {
        SCOPED_TRACE(int(Finish));
        const TRun Cancelled =
            ExecuteAsUser(Dialog, {.Entry = PngEntry, .Name = "verworfen", .Finish = Finish});
        EXPECT_TRUE(Cancelled.Offered.Opened);
        EXPECT_FALSE(Cancelled.Result);
        EXPECT_FALSE(Cancelled.TimedOut);
        EXPECT_EQ(Dialog.FileName(), PathOf("zweites.png"));
        EXPECT_EQ(Dialog.FilterIndex(), 4);
    }
    const TRun Again = ExecuteAsUser(Dialog, {});
    EXPECT_EQ(Again.Offered.Name, "zweites.png");
    EXPECT_EQ(Again.Offered.Entry, BmpEntry);
    EXPECT_TRUE(Again.Result);
    EXPECT_EQ(Dialog.FileName(), PathOf("zweites.png"));
    EXPECT_EQ(Dialog.FilterIndex(), 4);
}

TEST_F(SavePictureDialogTest, NameWithoutExtensionGetsTheSelectedTypesExtension) {
    struct TCase {
        QString Entry;
        QString Typed;
        QString Chosen;
        int Index;
    };
    const TCase Cases[] = {
        {PngEntry, "a", "a.png", 1},
        {JpegEntry, "b", "b.jpeg", 3},
        {BmpEntry, "c", "c.bmp", 4},
        {PngEntry, "d.bmp", "d.bmp", 1},         // an extension of its own is kept
        {JpgEntry, "fehlt/e", "fehlt/e.jpg", 2}, // the folder need not exist
        {BmpEntry, "f.tar.gz", "f.tar.gz", 4},
    };
    // Folders named like the typed names in the process's current directory must not matter: the names are
    // meant in the dialog's folder.
    QTemporaryDir Current;
    ASSERT_TRUE(Current.isValid());
    for (const char* Name : {"a", "b", "c"})
        ASSERT_TRUE(QDir(Current.path()).mkdir(Name));
    const QString OldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Current.path()));

    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Typed.toStdString());
        TSavePictureDialog Dialog(&Owner);
        const TRun R = ExecuteAsUser(Dialog, {.Folder = Folder, .Entry = C.Entry, .Name = C.Typed});
        EXPECT_TRUE(R.Result);
        EXPECT_EQ(Dialog.FileName(), PathOf(C.Chosen));
        EXPECT_EQ(Dialog.FilterIndex(), C.Index);
    }
    EXPECT_TRUE(QDir::setCurrent(OldCurrent));
}

TEST_F(SavePictureDialogTest, ExistingFileIsChosenWithoutQuestionAndReplaced) {
    const QString Path = PathOf("alt.png");
    {
        QFile Old(Path);
        ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
        Old.write(QByteArray(500, 'x'));
    }
    TSavePictureDialog Dialog(&Owner);
    const TRun R = ExecuteAsUser(Dialog, {.Folder = Folder, .Name = "alt.png"});
    EXPECT_EQ(R.OtherModals, 0);
    EXPECT_FALSE(R.TimedOut);
    ASSERT_TRUE(R.Result);
    EXPECT_EQ(Dialog.FileName(), Path);

    const std::uint32_t Pixels[2] = {0xFF0000FFu, 0x00FF0000u};
    SaveBitmapToFile(Pixels, 2, 1, Dialog.FileName());
    EXPECT_EQ(QFileInfo(Path).size(), 54 + 8);
}

// The columns of the detailed file list that show less than their contents or their title, once the folder
// has been read (the Qt dialog reads it in the background).
QStringList CutColumns(QFileDialog& Dialog) {
    auto* Files = Dialog.findChild<QTreeView*>("treeView");
    if (!Files) return {"no file list"};
    const QAbstractItemModel* Model = Files->model();
    const bool Read = QTest::qWaitFor([&] {
        const QModelIndex Root = Files->rootIndex();
        return Model->rowCount(Root) > 0 && !Model->index(0, 1, Root).data().toString().isEmpty();
    });
    if (!Read) return {"folder not read"};
    QCoreApplication::processEvents();
    const QHeaderView* Header = Files->header();
    QStringList Cut;
    for (int Column = 0; Column < Header->count(); ++Column) {
        if (Header->isSectionHidden(Column)) continue;
        const int Needed = std::max(static_cast<QAbstractItemView*>(Files)->sizeHintForColumn(Column),
                                    Header->sectionSizeHint(Column));
        const int Right = Header->sectionViewportPosition(Column) + Header->sectionSize(Column);
        if (Header->sectionSize(Column) < Needed || Right > Files->viewport()->width())
            Cut << QStringLiteral("%1 (%2 of %3 px)")
                       .arg(Model->headerData(Column, Qt::Horizontal).toString())
                       .arg(Header->sectionSize(Column))
                       .arg(Needed);
    }
    return Cut;
}

// The dialog opens large enough that the file list shows sizes, types and dates in full, and then at the size
// the user last left it, cancelled or not.
TEST_F(SavePictureDialogTest, ShowsTheFileListInFullAndKeepsTheUsersSize) {
    {
        QFile Picture(PathOf("bild-vom-letzten-mal.png"));
        ASSERT_TRUE(Picture.open(QIODevice::WriteOnly));
        Picture.write(QByteArray(160000, 'x')); // "156.3 KiB"
    }
    TSavePictureDialog Dialog(&Owner);
    const QSize Default = Dialog.Size();
    const TRun First = ExecuteAsUser(Dialog, {.Folder = Folder, .Name = "bild"});
    ASSERT_TRUE(First.Result);
    EXPECT_EQ(First.Offered.Size, Default);
    EXPECT_EQ(Dialog.Size(), Default) << "unchanged by the user";

    QStringList Cut = {"not checked"};
    test::OnNextModal([&](QWidget* Window) {
        auto* FileDialog = qobject_cast<QFileDialog*>(Window);
        if (FileDialog) Cut = CutColumns(*FileDialog);
        Window->close();
    });
    EXPECT_FALSE(Dialog.Execute());
    EXPECT_TRUE(Cut.isEmpty()) << Cut.join(", ").toStdString();

    const QSize UserSize = Default + QSize(123, 45);
    const TRun Resized = ExecuteAsUser(Dialog, {.ResizeTo = UserSize, .Finish = TUserInput::CancelButton});
    EXPECT_EQ(Resized.Offered.Size, Default);
    EXPECT_EQ(Dialog.Size(), UserSize);
    const TRun Again = ExecuteAsUser(Dialog, {.Finish = TUserInput::CancelButton});
    EXPECT_EQ(Again.Offered.Size, UserSize);
    EXPECT_EQ(TSavePictureDialog(&Owner).Size(), Default) << "a new dialog starts afresh";
}

} // namespace
} // namespace solvane
