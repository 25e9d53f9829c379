#pragma once

#include "app/DorvaneCore.h"
#include "app/Settings.h"

#include <QTemporaryDir>

#include <memory>

namespace wendax::test {

// Points HOME at `home`, where the certificate authority then goes, and makes a core whose
// settings file is there too: recording, its proxy set to listen on a free loopback port. The
// caller puts HOME back when it is done.
inline std::unique_ptr<DorvaneCore> makeScratchCore(const QTemporaryDir& home,
                                                    std::unique_ptr<Settings>& settings) {
    qputenv("HOME", home.path().toUtf8());
    settings = std::make_unique<Settings>(home.filePath(QStringLiteral("settings.conf")));
    settings->setValue(SettingsKeys::proxyListenPort, Port(0));
    auto core = std::make_unique<DorvaneCore>(*settings);
    core->store()->setRecording(true);
    return core;
}

} // namespace wendax::test
