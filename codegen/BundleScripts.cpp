#include "codegen/BundleScripts.h"

#include <QFile>
#include <QHash>

#include <mutex>

namespace wendax {

const QString& bundleScript(const char* name) {
    static std::mutex mutex;
    static QHash<QString, QString> texts;
    const QString key = QString::fromLatin1(name);
    const std::lock_guard lock(mutex);
    if (const auto found = texts.constFind(key); found != texts.constEnd())
        return *found;
    QFile file(QStringLiteral(":/JavaScripts/%1.js").arg(key));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Script resource %s.js is missing", name);
    // Entries are never removed, so the reference stays valid.
    return *texts.insert(key, QString::fromUtf8(file.readAll()));
}

} // namespace wendax
