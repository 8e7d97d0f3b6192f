// Base64 text from a peer (the web service's answers): decoded only when
// well formed; what is decoded encodes back to the complete groups read.
#include "fuzzsupport.h"

#include "base64/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    if (const auto decoded = Base64Decode(bytes))
        FUZZ_CHECK(Base64Encode(*decoded).size() == bytes.size() / 4 * 4);
    FUZZ_CHECK(Base64Decode(Base64Encode(bytes)) == bytes);
    Latin1ToUtf8(bytes);
    return 0;
}
