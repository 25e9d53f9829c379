#pragma once

namespace wendax {

// Lets assistive tools read a hex view: its rows on screen as lines of text, each its offset,
// its bytes in hex and their characters. Called first in every hex view's constructor (Qt
// keeps the first accessible it builds for a widget); installs once.
void installHexViewAccessible();

} // namespace wendax
