/*
 * Pipes the HAR bytes into a node script that parses them and runs the har-validator package.
 * Returns whatever the script printed, or a hint when node cannot be started.
 */
#include "HarValidator.h"

#include <QProcess>

namespace wendax::test {

QByteArray harValidatorVerdict(const QByteArray& har) {
    QProcess node;
    node.setWorkingDirectory(WENDAX_SOURCE_DIR);
    node.start("node", {"-e", R"(
        const har = JSON.parse(require('fs').readFileSync(0, 'utf8'));
        require('har-validator').har(har).then(
            () => console.log('valid'),
            e => { console.log(JSON.stringify(e.errors || e.message)); process.exit(1); });)"});
    if (!node.waitForStarted())
        return "node is needed (scripts/setup installs it)";
    node.write(har);
    node.closeWriteChannel();
    // Output is read after at most 30 seconds, even if node has not finished; standard error is
    // appended so that startup errors appear in the verdict.
    node.waitForFinished(30000);
    return node.readAllStandardOutput().trimmed() + node.readAllStandardError();
}

} // namespace wendax::test
