#include "tests/support/StrictJsonReader.h"

#include "tests/support/PeerProcess.h"

#include <QProcess>
#include <QtEndian>

namespace wendax::test {

namespace {

// Texts come on standard input, each after its length (4 bytes, big-endian); one verdict
// character per text goes out.
const char* const script = R"(
import json, struct, sys
data = sys.stdin.buffer.read()
def refuse(name):
    raise ValueError(name)
verdicts = []
at = 0
while at < len(data):
    (length,) = struct.unpack_from('>I', data, at)
    text = data[at + 4:at + 4 + length]
    at += 4 + length
    try:
        json.loads(text.decode('utf-8'), parse_constant=refuse)
        verdicts.append('1')
    except (ValueError, RecursionError):
        verdicts.append('0')
sys.stdout.write(''.join(verdicts))
)";

} // namespace

std::optional<QList<bool>> pythonReadsAsJSON(const QList<QByteArray>& texts) {
    QByteArray input;
    for (const QByteArray& text : texts) {
        char length[4];
        qToBigEndian(quint32(text.size()), length);
        input.append(length, 4);
        input.append(text);
    }
    QProcess python;
    python.start(debianPython(), {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!python.waitForStarted())
        return std::nullopt;
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return std::nullopt;
    const QByteArray verdicts = python.readAllStandardOutput();
    if (verdicts.size() != texts.size())
        return std::nullopt;
    QList<bool> reads;
    reads.reserve(texts.size());
    for (const char verdict : verdicts)
        reads.append(verdict == '1');
    return reads;
}

} // namespace wendax::test
