#include "base64/base64.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>

namespace {

std::string decoded(const char *text)
{
    const std::optional<QByteArray> bytes = Base64Decode(QByteArrayView(text));
    return bytes ? bytes->toStdString() : std::string("<error>");
}

} // namespace

TEST(Base64, Rfc4648TestVectors)
{
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64Encode(QByteArrayView(plain)).toStdString(), encoded);
        EXPECT_EQ(decoded(encoded), plain);
    }
}

TEST(Base64, EveryByteValueAndBothAlphabetEnds)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QByteArray encoded = Base64Encode(all);
    EXPECT_EQ(encoded, all.toBase64());
    EXPECT_EQ(Base64Encode(QByteArray("\xfb\xff\xbf", 3)), QByteArray("+/+/"));
    EXPECT_EQ(Base64Decode(encoded), std::optional<QByteArray>(all));
}

TEST(Base64, DecodeInvertsEncodeForRandomStringsOfEveryLength)
{
    QRandomGenerator random(20261213);
    for (int length = 0; length <= 300; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        const QByteArray encoded = Base64Encode(bytes);
        ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4) << "length " << length;
        ASSERT_EQ(encoded, bytes.toBase64()) << "length " << length;
        const std::optional<QByteArray> back = Base64Decode(encoded);
        ASSERT_TRUE(back.has_value()) << "length " << length;
        ASSERT_EQ(*back, bytes) << "length " << length;
    }
}

TEST(Base64, CharactersAfterTheLastGroupAreCheckedButNotDecoded)
{
    EXPECT_EQ(decoded("QUJDRA"), "ABC"); // six characters: "RA" is not decoded
    EXPECT_EQ(decoded("QUJDRA=="), "ABCD");
    EXPECT_EQ(decoded("QUJD=="), "ABC");
    EXPECT_EQ(decoded("QUJDRUZH"), "ABCEFG");
    EXPECT_EQ(decoded("QUJ"), "");
    EXPECT_EQ(decoded("QUJD*"), "<error>");
    EXPECT_EQ(decoded("QUJDR\n"), "<error>");
}

TEST(Base64, RejectsWhatIsNotPlainBase64)
{
    const char *invalid[] = {
        "QUJD\nRA==", // a line break
        "QUJD\r\n", // a line break after the last group
        "QU JD", // a blank
        " QUJD",
        "QUJD RA==",
        "QUJ\tD",
        "QUJ.",
        "QUJ-", // the URL-safe alphabet is not ours
        "QQ==QUJD", // padding in a group that is not the last
        "QUJDQQ=A", // "=" followed by a character
        "QQ=A",
        "Q===",
        "====",
        "=QUJ",
        "QUJD\xc3\xb1",
        // the second group of a pair decoded together, in the first pair and a later one
        "QUJDQ\nJDQUJDQUJD",
        "QUJDQUJDQUJDQ\nJDQUJDQUJD",
    };
    for (const char *text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Base64Decode(QByteArrayView(text)).has_value());
    }
}

TEST(Base64, PaddingOfTheLastGroup)
{
    EXPECT_EQ(decoded("QQ=="), "A");
    EXPECT_EQ(decoded("QUI="), "AB");
    EXPECT_EQ(decoded("QUJD"), "ABC");
    EXPECT_EQ(decoded("QUJDQQ=="), "ABCA");
    // Bits below the last byte are not checked, as most decoders do.
    EXPECT_EQ(decoded("QR=="), "A");
}

TEST(Base64, Latin1ToUtf8)
{
    EXPECT_EQ(Latin1ToUtf8("abc"), QByteArray("abc"));
    EXPECT_EQ(Latin1ToUtf8(QByteArray("\xf1", 1)), QByteArray("\xc3\xb1"));
    EXPECT_EQ(Latin1ToUtf8(QByteArray()), QByteArray());
    QByteArray latin1(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        latin1[i] = char(i);
    EXPECT_EQ(Latin1ToUtf8(latin1), QString::fromLatin1(latin1).toUtf8());
    // Forwarded documents travel as Base64 of their UTF-8.
    EXPECT_EQ(Base64Encode(Latin1ToUtf8("Ca\xf1"
                                        "a")),
              QByteArray("Q2HDsWE="));
}
