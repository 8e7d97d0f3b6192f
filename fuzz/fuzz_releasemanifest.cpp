// The manifest of an update folder. What is read writes back as a manifest
// that reads the same, as the publisher rewrites the previous one.
#include "fuzzsupport.h"

#include "update/releasemanifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString why;
    const auto manifest = parseManifest(fuzzBytes(data, size), &why);
    if (!manifest) {
        FUZZ_CHECK(!why.isEmpty());
        return 0;
    }
    const QByteArray written = manifestJson(*manifest);
    const auto again = parseManifest(written, &why);
    FUZZ_CHECK(again);
    FUZZ_CHECK(manifestJson(*again) == written);
    return 0;
}
