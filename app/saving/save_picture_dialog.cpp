#include "save_picture_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>

namespace solvane {

namespace {

QString WithoutLeadingDot(QString Extension) {
    if (Extension.startsWith(QLatin1Char('.'))) Extension.remove(0, 1);
    return Extension;
}

QHeaderView* FileListHeader(QFileDialog& Dialog) {
    auto* Files = Dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    return Files ? Files->header() : nullptr;
}

// The Qt dialog sizes the columns of its detailed file list to bare sample texts, without the cells' margins,
// so sizes, types and dates show cut ("156...KiB"). Here they fit their contents, and the name takes the
// rest of the width.
void FitColumns(QFileDialog& Dialog) {
    QHeaderView* Header = FileListHeader(Dialog);
    if (!Header) return;
    Header->setStretchLastSection(false);
    Header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int Column = 1; Column < Header->count(); ++Column)
        Header->setSectionResizeMode(Column, QHeaderView::ResizeToContents);
}

// The Qt dialog stores its columns in settings shared by the file dialogs of every Qt program when it goes.
// They go there with the widths they have now but in Qt's own modes, so other programs' dialogs stay as
// adjustable as before.
void ReleaseColumns(QFileDialog& Dialog) {
    QHeaderView* Header = FileListHeader(Dialog);
    if (!Header) return;
    Header->setSectionResizeMode(QHeaderView::Interactive);
    Header->setStretchLastSection(true);
}

} // namespace

TSavePictureDialog::TSavePictureDialog(QWidget* Owner) : FOwner(Owner) {}

QList<TSavePictureDialog::TEntry> TSavePictureDialog::Entries() const {
    // Filter holds "description|pattern|description|pattern...", a pattern being one or more wildcards joined
    // by ';'. Qt lists an entry as "description (wildcards separated by blanks)"; a description that already
    // ends with exactly that is listed unchanged, so the user sees the descriptions as written.
    const QStringList Parts = FFilter.split(QLatin1Char('|'));
    QList<TEntry> Result;
    for (qsizetype I = 0; I < Parts.size(); I += 2) {
        const QString& Description = Parts.at(I);
        const QString Pattern = I + 1 < Parts.size() ? Parts.at(I + 1) : QStringLiteral("*");
        const QStringList Wildcards = Pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const QString QtPatterns = Wildcards.join(QLatin1Char(' '));

        TEntry Entry;
        const QString Tail = QStringLiteral("(%1)").arg(QtPatterns);
        Entry.NameFilter =
            Description.endsWith(Tail) ? Description : QStringLiteral("%1 %2").arg(Description, Tail);

        // "*.ext" names one extension; anything else ("*", "*.*", "a*.b?") falls back to the default one.
        const QString First = Wildcards.isEmpty() ? QString() : Wildcards.first();
        const QString Extension = First.startsWith(QStringLiteral("*.")) ? First.mid(2) : QString();
        const bool Plain = !Extension.isEmpty() && !Extension.contains(QLatin1Char('*')) &&
                           !Extension.contains(QLatin1Char('?')) && !Extension.contains(QLatin1Char('['));
        Entry.Suffix = Plain ? Extension : WithoutLeadingDot(FDefaultExt);
        Result.append(Entry);
    }
    return Result;
}

QSize TSavePictureDialog::Size() const {
    if (FSize.isValid()) return FSize;
    // Room for a name column of about 40 characters beside size, type and date, and for some 20 files.
    const QFontMetrics Metrics(FOwner ? FOwner->font() : QApplication::font());
    return {Metrics.averageCharWidth() * 110, Metrics.height() * 32};
}

QStringList TSavePictureDialog::NameFilters() const {
    QStringList Result;
    for (const TEntry& Entry : Entries())
        Result.append(Entry.NameFilter);
    return Result;
}

bool TSavePictureDialog::Execute() {
    const QList<TEntry> List = Entries();
    QStringList Filters;
    for (const TEntry& Entry : List)
        Filters.append(Entry.NameFilter);

    // On the heap and watched: should the owner go away while the dialog is open, it takes the dialog along.
    QPointer<QFileDialog> Dialog = new QFileDialog(FOwner);
    struct TDeleteDialog {
        QPointer<QFileDialog>& Dialog;
        ~TDeleteDialog() { delete Dialog.data(); }
    } DeleteDialog{Dialog};

    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setOption(QFileDialog::DontConfirmOverwrite);
    Dialog->setAcceptMode(QFileDialog::AcceptSave);
    Dialog->setFileMode(QFileDialog::AnyFile);
    Dialog->setNameFilters(Filters);
    // The file type first: selecting it rewrites the extension of a name already in the name field.
    if (FFilterIndex >= 1 && FFilterIndex <= Filters.size())
        Dialog->selectNameFilter(Filters.at(FFilterIndex - 1));
    if (!FFileName.isEmpty()) {
        Dialog->setDirectory(QFileInfo(FFileName).absolutePath());
        Dialog->selectFile(FFileName);
    }
    FitColumns(*Dialog);
    Dialog->resize(Size());

    const int Result = Dialog->exec();
    if (!Dialog) return false;
    FSize = Dialog->size();
    ReleaseColumns(*Dialog);
    if (Result != QDialog::Accepted) return false;
    const QStringList Files = Dialog->selectedFiles();
    if (Files.isEmpty() || Files.first().isEmpty()) return false;

    const qsizetype Index = Filters.indexOf(Dialog->selectedNameFilter());
    // The extension is appended here rather than through the Qt dialog's default suffix: the Qt dialog skips
    // it whenever the typed name happens to be a folder in the process's current directory.
    QString Chosen = QFileInfo(Files.first()).absoluteFilePath();
    if (!QFileInfo(Chosen).fileName().contains(QLatin1Char('.')))
        Chosen += QLatin1Char('.') + (Index >= 0 ? List.at(Index).Suffix : WithoutLeadingDot(FDefaultExt));
    FFileName = Chosen;
    if (Index >= 0) FFilterIndex = int(Index) + 1;
    return true;
}

} // namespace solvane
