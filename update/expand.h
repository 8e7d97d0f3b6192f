#pragma once

#include <QString>

#include <functional>

// Expands a compressed update file (".z", ".zip"): a zlib stream, or a gzip
// file, told apart by their headers. target is replaced only when the whole
// input expanded cleanly; anything else (another format, a truncated or
// corrupt stream, bytes after its end) fails with target unchanged and why
// saying what went wrong. A stream that expands to more than maxBytes fails
// the same way: a few compressed bytes must not fill the disk. progress,
// when given, is called now and then so a window can repaint.
bool expandFile(const QString &source, const QString &target, bool program, qint64 maxBytes,
                QString *why, const std::function<void()> &progress = {});
