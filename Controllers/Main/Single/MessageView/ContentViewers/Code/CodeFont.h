#pragma once

#include <QFont>

namespace wendax {

// The monospaced font of code and text views: the embedded DejaVu Sans Mono at the size of
// small controls. Made once, on first use, after the application object exists.
const QFont& codeFont();

} // namespace wendax
