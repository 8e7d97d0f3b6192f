#include "base64/base64.h"

#include <QtEndian>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = 64;
constexpr int kInvalid = -1;

// Value of each byte: 0-63 for the alphabet, 64 for "=", -1 for the rest.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> table {};
    table.fill(kInvalid);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    table['='] = kPad;
    return table;
}();

// Two output characters per 12 input bits: half the lookups of one per 6.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
    std::array<std::array<char, 2>, 4096> table {};
    for (int i = 0; i < 4096; ++i)
        table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return table;
}();

// A character's value already shifted to its place in a group's 24 bits;
// anything that may not stand inside a group sets bit 24.
constexpr std::uint32_t kBad = 1u << 24;

constexpr std::array<std::uint32_t, 256> shiftedValues(int shift)
{
    std::array<std::uint32_t, 256> table {};
    for (int c = 0; c < 256; ++c) {
        const int value = kValues[c];
        table[c] = value >= 0 && value < 64 ? std::uint32_t(value) << shift : kBad;
    }
    return table;
}

constexpr auto kShift18 = shiftedValues(18);
constexpr auto kShift12 = shiftedValues(12);
constexpr auto kShift6 = shiftedValues(6);
constexpr auto kShift0 = shiftedValues(0);

inline std::uint32_t groupBits(const unsigned char *in)
{
    return kShift18[in[0]] | kShift12[in[1]] | kShift6[in[2]] | kShift0[in[3]];
}

} // namespace

QByteArray Base64Encode(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    const qsizetype groups = n / 3;
    const qsizetype rest = n % 3;
    QByteArray out(4 * (groups + (rest ? 1 : 0)), Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    char *o = out.data();

    qsizetype g = 0;
    // Two groups per step from one 8-byte load; the load reads two bytes
    // past the pair, so it stops while those still belong to the input.
    for (; g + 2 <= groups && 3 * g + 8 <= n; g += 2, in += 6, o += 8) {
        const quint64 bits = qFromBigEndian<quint64>(in);
        std::memcpy(o, kPairs[(bits >> 52) & 0xFFF].data(), 2);
        std::memcpy(o + 2, kPairs[(bits >> 40) & 0xFFF].data(), 2);
        std::memcpy(o + 4, kPairs[(bits >> 28) & 0xFFF].data(), 2);
        std::memcpy(o + 6, kPairs[(bits >> 16) & 0xFFF].data(), 2);
    }
    for (; g < groups; ++g, in += 3, o += 4) {
        const std::uint32_t bits =
            (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        std::memcpy(o, kPairs[bits >> 12].data(), 2);
        std::memcpy(o + 2, kPairs[bits & 0xFFF].data(), 2);
    }
    if (rest == 1) {
        const std::uint32_t bits = std::uint32_t(in[0]) << 16;
        std::memcpy(o, kPairs[bits >> 12].data(), 2);
        o[2] = '=';
        o[3] = '=';
    } else if (rest == 2) {
        const std::uint32_t bits = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8);
        std::memcpy(o, kPairs[bits >> 12].data(), 2);
        o[2] = kAlphabet[(bits >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

std::optional<QByteArray> Base64Decode(QByteArrayView text)
{
    const qsizetype n = text.size();
    const qsizetype groups = n / 4;
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());

    // Trailing characters after the last complete group: checked only.
    for (qsizetype i = groups * 4; i < n; ++i) {
        if (kValues[in[i]] == kInvalid)
            return std::nullopt;
    }
    if (groups == 0)
        return QByteArray();

    // The last group may end in padding; its values are checked one by one.
    const unsigned char *last = in + (groups - 1) * 4;
    const int v0 = kValues[last[0]], v1 = kValues[last[1]], v2 = kValues[last[2]],
              v3 = kValues[last[3]];
    if (v0 < 0 || v0 == kPad || v1 < 0 || v1 == kPad || v2 < 0 || v3 < 0
        || (v2 == kPad && v3 != kPad))
        return std::nullopt;
    const int lastBytes = v2 == kPad ? 1 : (v3 == kPad ? 2 : 3);

    QByteArray out(3 * (groups - 1) + lastBytes, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());

    // A bad character anywhere sets kBad in the union; checked once at the end.
    std::uint32_t seen = 0;
    qsizetype g = 0;
    // Two groups per step written as one 8-byte store; its two extra bytes
    // land where a later middle group writes afterwards.
    for (; g + 3 < groups; g += 2, in += 8, o += 6) {
        const std::uint32_t first = groupBits(in);
        const std::uint32_t second = groupBits(in + 4);
        seen |= first | second;
        const quint64 bytes = (quint64(first) << 40) | (quint64(second) << 16);
        qToBigEndian<quint64>(bytes, o);
    }
    for (; g + 1 < groups; ++g, in += 4, o += 3) {
        const std::uint32_t bits = groupBits(in);
        seen |= bits;
        o[0] = static_cast<unsigned char>(bits >> 16);
        o[1] = static_cast<unsigned char>(bits >> 8);
        o[2] = static_cast<unsigned char>(bits);
    }
    if (seen & kBad)
        return std::nullopt;

    const std::uint32_t bits = (std::uint32_t(v0) << 18) | (std::uint32_t(v1) << 12)
        | (std::uint32_t(v2 == kPad ? 0 : v2) << 6) | std::uint32_t(v3 == kPad ? 0 : v3);
    o[0] = static_cast<unsigned char>(bits >> 16);
    if (lastBytes > 1)
        o[1] = static_cast<unsigned char>(bits >> 8);
    if (lastBytes > 2)
        o[2] = static_cast<unsigned char>(bits);
    return out;
}

QByteArray Latin1ToUtf8(QByteArrayView text)
{
    qsizetype high = 0;
    for (const char c : text)
        high += static_cast<unsigned char>(c) >> 7;
    QByteArray out(text.size() + high, Qt::Uninitialized);
    char *o = out.data();
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            *o++ = c;
        } else {
            *o++ = static_cast<char>(0xC0 | (code >> 6));
            *o++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}
