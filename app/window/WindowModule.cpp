// Anchor for the window library; the window parts live beside it.
namespace wendax {
void windowModuleAnchor() {}
} // namespace wendax
