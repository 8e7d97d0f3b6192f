// Base64 encode and decode of 64 MiB, against QByteArray::toBase64 and
// fromBase64 measured in the same run. Prints MB/s and the ratio (ours / Qt;
// above 1 means faster than Qt).
#include "base64/base64.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>

namespace {

// 64 MiB of random bytes; every rate is computed from this size.
constexpr qsizetype kBytes = 64 * 1024 * 1024;
constexpr int kRounds = 5;

// Best of kRounds, in MB/s of the plain bytes.
double bestRate(const std::function<qsizetype()> &work)
{
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const qsizetype produced = work();
        const qint64 ns = clock.nsecsElapsed();
        // A run with no output makes the rate 0, and report then prints a ratio of 0 if this was
        // Qt's rate.
        if (produced <= 0) {
            std::fprintf(stderr, "a run produced nothing\n");
            return 0;
        }
        // MB here means 10^6 bytes. For example, 64 MiB, about 67.1 MB, in 0.05 s gives about 1342
        // MB/s.
        best = std::max(best, double(kBytes) / 1e6 / (double(ns) / 1e9));
    }
    return best;
}

void report(const char *what, double ours, double qt)
{
    std::printf("%-7s ours %8.1f MB/s   Qt %8.1f MB/s   ratio %.2f\n", what, ours, qt,
                qt > 0 ? ours / qt : 0.0);
}

} // namespace

int main()
{
    QByteArray plain(kBytes, Qt::Uninitialized);
    // The fixed seed gives the same input every run. kBytes/4 words of 32 bits fill the whole
    // buffer.
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32 *>(plain.data()), kBytes / 4);
    const QByteArray text = plain.toBase64();
    // The codec is first checked against Qt on the same data, and a mismatch exits with 1 before
    // any timing.
    if (Base64Encode(plain) != text || Base64Decode(text) != plain) {
        std::fprintf(stderr, "the codec disagrees with Qt\n");
        return 1;
    }

    const double encodeOurs = bestRate([&] { return Base64Encode(plain).size(); });
    const double encodeQt = bestRate([&] { return plain.toBase64().size(); });
    // The check above showed this text decodes, so the optional holds a value.
    const double decodeOurs = bestRate([&] { return Base64Decode(text)->size(); });
    const double decodeQt = bestRate([&] { return QByteArray::fromBase64(text).size(); });

    // kBytes >> 20 gives the size in MiB, that is 64.
    std::printf("Base64 of %lld MiB, best of %d rounds\n", static_cast<long long>(kBytes >> 20),
                kRounds);
    report("encode", encodeOurs, encodeQt);
    report("decode", decodeOurs, decodeQt);
    return 0;
}
