#pragma once

#include <QSaveFile>
#include <QString>

// A new version of target, written beside it under a temporary name and put
// in place by rename once complete: a failure at any point leaves target as
// it was, and no one ever sees half a file.
class StagedFile
{
public:
    // program: the file is an executable; it keeps the old file's
    // permissions, or gets execute permission when it is new.
    explicit StagedFile(const QString &target, bool program = false);

    bool open(QString *why);
    QIODevice &device() { return m_file; }
    // Replaces target; false (target unchanged) when a write or the rename failed.
    bool commit(QString *why);

private:
    QSaveFile m_file;
    QFileDevice::Permissions m_permissions;
};

// Copies source over target through a StagedFile.
bool copyStaged(const QString &source, const QString &target, bool program, QString *why);
