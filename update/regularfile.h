#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// Files of an update folder, as the publishing tool and the workstations
// read them: only regular files, never through a symbolic link, and never
// more bytes than asked for, whatever size the file claims. A FIFO does not
// hang the reader, and a link to a device does not fill the memory.
namespace regularfile {

enum class Links {
    Refuse, // the path itself must be a regular file (update folders)
    Follow, // a link to a regular file is taken (the administrator's own inputs)
};

enum class Status { Read, Missing, NotRegular, TooLarge, Failed };

struct Result
{
    Status status = Status::Failed;
    QByteArray data; // what was read when status is Read
    QString why; // the path and what is wrong otherwise
};

// The whole of path when it is a regular file of at most limit bytes.
Result read(const QString &path, qint64 limit, Links links = Links::Refuse);

// Opens path for reading into file when it is a regular file; why names the
// path and what it is otherwise, missing telling a file that is not there.
bool open(QFile &file, const QString &path, QString *why, Links links = Links::Refuse,
          bool *missing = nullptr);

// True when nothing is at path, or a regular file (not a link) that a write
// may replace; why names the path and what it is otherwise.
bool writable(const QString &path, QString *why);

} // namespace regularfile
