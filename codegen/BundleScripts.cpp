#include "codegen/BundleScripts.h"

#include <QFile>

#include <map>
#include <mutex>

namespace wendax {

const QString& bundleScript(const char* name) {
    // Never destroyed: the code-rendering thread may still be loading its scripts (a warm-up
    // at launch) while the process exits, after function statics made later are gone.
    static auto* const mutex = new std::mutex;
    static auto* const texts = new std::map<QString, QString>;
    const QString key = QString::fromLatin1(name);
    const std::lock_guard lock(*mutex);
    if (const auto found = texts->find(key); found != texts->end())
        return found->second;
    QFile file(QStringLiteral(":/JavaScripts/%1.js").arg(key));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Script resource %s.js is missing", name);
    // Entries are never removed and map nodes never move, so the reference stays valid.
    return texts->emplace(key, QString::fromUtf8(file.readAll())).first->second;
}

} // namespace wendax
