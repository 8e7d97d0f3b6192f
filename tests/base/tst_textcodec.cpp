#include "base/textcodec.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

TEST(TextCodec, KnownEncoding)
{
    // 'A' (0x41) + 0x35 = 0x076; 'B' (0x42) + 0x35 + 17 = 0x088
    EXPECT_EQ(EncodeText(QStringLiteral("AB")), QStringLiteral("076.088"));
    EXPECT_EQ(EncodeText(QString()), QString());
    // The offset wraps every 64 bytes: byte 64 is encoded like byte 0.
    const QString encoded = EncodeText(QString(65, u'A'));
    EXPECT_EQ(encoded.left(3), encoded.right(3));
    EXPECT_EQ(encoded.size(), 65 * 4 - 1);
}

TEST(TextCodec, RoundTrip)
{
    const QStringList texts = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("ADMIN01"),
        QStringLiteral("clave'1 \"con\" comillas\\"),
        QStringLiteral("Año de la señal: ñandú, pingüino, acción"),
        QStringLiteral("€ 😀 漢字"),
        QString(200, u'ÿ'),
    };
    for (const QString &text : texts) {
        bool ok = false;
        EXPECT_EQ(DecodeText(EncodeText(text), &ok), text) << qPrintable(text);
        EXPECT_TRUE(ok) << qPrintable(text);
    }
}

TEST(TextCodec, RoundTripRandomUtf8)
{
    QRandomGenerator random(20261213);
    for (int round = 0; round < 500; ++round) {
        QString text;
        const int length = int(random.bounded(80));
        for (int i = 0; i < length; ++i) {
            char32_t cp;
            do {
                cp = char32_t(random.bounded(0x1, 0x10FFFF));
            } while (cp >= 0xD800 && cp <= 0xDFFF);
            text += QString::fromUcs4(&cp, 1);
        }
        bool ok = false;
        ASSERT_EQ(DecodeText(EncodeText(text), &ok), text);
        ASSERT_TRUE(ok);
    }
}

TEST(TextCodec, MalformedInputIsRejected)
{
    const QStringList bad = {
        QStringLiteral("76"), // too short
        QStringLiteral("0761"), // group without its dot
        QStringLiteral("076.08"), // short last group
        QStringLiteral("076-088"), // wrong separator
        QStringLiteral("076."), // trailing dot
        QStringLiteral(".076"), // leading dot
        QStringLiteral("07g"), // not hexadecimal
        QStringLiteral("076.088 "), // blank
        QStringLiteral("034"), // below the offset of position 0
        QStringLiteral("135"), // above 255 after the offset
        QStringLiteral("0F5.0C6"), // bytes 0xC0 0x80: not UTF-8
        // below the offset of position 0: wrapped round, the bytes would be
        // 0xCB 0x80, valid UTF-8
        QStringLiteral("000.0C6"),
        QStringLiteral("0b6"), // lower case is accepted, but 0x81 alone is not UTF-8
    };
    for (const QString &text : bad) {
        bool ok = true;
        EXPECT_TRUE(DecodeText(text, &ok).isEmpty()) << qPrintable(text);
        EXPECT_FALSE(ok) << qPrintable(text);
    }
}

TEST(TextCodec, LowerCaseDigitsDecodeToTheSameText)
{
    const QStringList texts = {
        QStringLiteral("ADMIN01"), QStringLiteral("ñandú'1"),
        QString(70, u'ÿ'), // every offset of the 64, so every digit a to f
    };
    for (const QString &text : texts) {
        const QString upper = EncodeText(text);
        struct Case
        {
            const char *name;
            QString encoded;
        } cases[] = {
            {"lower", upper.toLower()},
            // one group upper, the next lower
            {"mixed",
             [&] {
                 QString mixed = upper;
                 for (qsizetype i = 4; i < mixed.size(); i += 8)
                     mixed.replace(i, 3, mixed.mid(i, 3).toLower());
                 return mixed;
             }()},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NE(c.encoded, upper) << qPrintable(text); // some letter digits to change
            bool ok = false;
            EXPECT_EQ(DecodeText(c.encoded, &ok), text);
            EXPECT_TRUE(ok);
        }
    }
}

TEST(TextCodec, PasswordTextKeepsItsArgument)
{
    EXPECT_EQ(PasswordText(QStringLiteral("clave'1"), QString()), QStringLiteral("clave'1"));
}
