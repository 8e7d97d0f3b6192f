// A mail server's replies, arriving in pieces of any size, as the mailer
// gathers them, and the EHLO reply's offer read from each.
#include "fuzzsupport.h"

#include "services/mail/smtplogin.h"
#include "services/mail/smtpreply.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    QByteArray partial;
    QByteArray kept; // every byte taken out, in order, and what is still partial
    QByteArray fed;
    while (input.remaining_bytes() > 0) {
        const std::string piece =
            input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 700));
        partial += QByteArray(piece.data(), qsizetype(piece.size()));
        fed += QByteArray(piece.data(), qsizetype(piece.size()));
        const QByteArray reply = takeSmtpReply(partial);
        if (reply.isEmpty())
            continue;
        FUZZ_CHECK(reply.endsWith("\r\n"));
        kept += reply;
        parseEhloReply(reply);
        isAddressRefusal(reply);
    }
    FUZZ_CHECK(kept + partial == fed);
    return 0;
}
