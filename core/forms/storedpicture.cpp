/*
 * Finds a stored picture's format from a table of leading-byte signatures and decodes it with that
 * one format's reader. If no signature matches, or that decoder yields no image, Qt's own
 * detection gets the bytes.
 */
#include "core/forms/storedpicture.h"

#include <QBuffer>
#include <QImageReader>

QByteArray announcedPictureFormat(const QByteArray &bytes)
{
    struct Signature
    {
        QByteArrayView start;
        const char *format;
    };
    static const Signature signatures[] = {
        {QByteArrayView("\x89PNG\r\n\x1a\n", 8), "png"},
        {QByteArrayView("\xff\xd8\xff", 3), "jpeg"},
        {QByteArrayView("GIF87a", 6), "gif"},
        {QByteArrayView("GIF89a", 6), "gif"},
        {QByteArrayView("BM", 2), "bmp"},
        {QByteArrayView("\0\0\1\0", 4), "ico"},
    };
    // Signatures are checked in table order and the first match wins. Bytes shorter than every
    // signature match nothing and give an empty format.
    for (const Signature &signature : signatures) {
        if (bytes.startsWith(signature.start))
            return QByteArray(signature.format);
    }
    return {};
}

QPixmap storedPicture(const QByteArray &bytes)
{
    const QByteArray format = announcedPictureFormat(bytes);
    if (!format.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        // Even with a format named, guessing asks every plugin first.
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // A null image means the named decoder failed; control then falls through to loadFromData.
        if (!image.isNull())
            return QPixmap::fromImage(image);
    }
    QPixmap picture;
    // loadFromData leaves the pixmap null when no plugin can read the bytes, so unreadable bytes
    // give a null picture.
    picture.loadFromData(bytes);
    return picture;
}
