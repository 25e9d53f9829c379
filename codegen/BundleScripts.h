#pragma once

#include <QString>

namespace wendax {

// The text of an embedded script (":/JavaScripts/<name>.js"), read once and kept. A script
// missing from the resources is a build fault and stops the program.
const QString& bundleScript(const char* name);

} // namespace wendax
