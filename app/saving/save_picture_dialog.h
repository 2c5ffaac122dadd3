#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace solvane {

// The "Save..." dialog: one object kept by the main window for the whole run, so the chosen file name and
// file type are offered again the next time. Each Execute shows a Qt file dialog (Qt's own, not the
// desktop's, so the program's theme applies) in save mode:
// - the file types come from Filter(), a list of "description|pattern" pairs joined by '|';
// - choosing an existing file replaces it without a question; neither the folder nor the file has to exist;
// - a name typed without extension (no dot in it) gets the extension of the selected file type ("bild" with
//   the "*.jpg" entry selected becomes "bild.jpg"); DefaultExt() only serves entries whose pattern names no
//   single extension. A name with an extension of its own keeps it;
// - it opens large enough to show its file list's columns, which fit their contents, and then at the size the
//   user last gave it.
class TSavePictureDialog {
public:
    // Owner is the window the dialog belongs to; it is blocked while the dialog is open. May be null.
    explicit TSavePictureDialog(QWidget* Owner = nullptr);
    TSavePictureDialog(const TSavePictureDialog&) = delete;
    TSavePictureDialog& operator=(const TSavePictureDialog&) = delete;

    // Shows the dialog modally (the event loop keeps running meanwhile) with the last confirmed file name and
    // file type preselected. Returns true when the user confirmed a name: FileName() and FilterIndex() then
    // hold the choice. Returns false when the dialog was cancelled or closed; both stay unchanged.
    bool Execute();

    // The absolute path of the file last confirmed; empty before the first confirmed dialog.
    const QString& FileName() const noexcept { return FFileName; }
    // The file type entry last selected, counted from 1 (1 is the PNG entry).
    int FilterIndex() const noexcept { return FFilterIndex; }
    const QString& Filter() const noexcept { return FFilter; }
    const QString& DefaultExt() const noexcept { return FDefaultExt; }

    // The file types as the Qt dialog lists them, in Filter() order.
    QStringList NameFilters() const;

    // The size the dialog opens at: at first one that shows the file list's columns, afterwards the size it
    // had when it was last closed.
    QSize Size() const;

private:
    struct TEntry {
        QString NameFilter; // as listed by the dialog
        QString Suffix;     // appended to names typed without extension, without the dot
    };
    QList<TEntry> Entries() const;

    QPointer<QWidget> FOwner;
    QString FFilter = QStringLiteral("Portable Network Graphics (*.png)|*.png|JPEG-Grafikdatei (*.jpg)|*.jpg|"
                                     "JPEG-Grafikdatei (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp");
    QString FDefaultExt = QStringLiteral(".png");
    QString FFileName;
    int FFilterIndex = 1;
    QSize FSize; // as the user left it; invalid before the first dialog closed
};

} // namespace solvane
