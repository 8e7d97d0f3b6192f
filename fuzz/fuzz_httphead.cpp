// The head of an HTTP answer as the SOAP client reads it: the status line,
// the header lines, and chunk-size lines.
#include "fuzzsupport.h"

#include "soap/soaphttphead.h"

#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SoapAnswerHead head;
    bool statusRead = false;
    for (QByteArray line : fuzzBytes(data, size).split('\n')) {
        // As the client cuts lines: at LF, a CR before it dropped.
        if (line.endsWith('\r'))
            line.chop(1);
        qint64 chunk = -1;
        if (SoapReadChunkSize(line, &chunk))
            FUZZ_CHECK(chunk >= 0);
        if (!statusRead) {
            statusRead = head.readStatusLine(line);
            if (statusRead)
                FUZZ_CHECK(head.status >= 0 && head.status <= 999 && head.reason.size() <= 200);
            continue;
        }
        QString why;
        if (head.readHeader(line, &why))
            FUZZ_CHECK(head.contentLength >= -1);
        else
            FUZZ_CHECK(!why.isEmpty());
    }
    return 0;
}
