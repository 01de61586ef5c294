// Placeholder until the terminal renderer lands.
#include "console/renderer.h"
namespace kelpie {
Renderer::Renderer(Terminal& terminal) : terminal_(terminal) {}
void Renderer::invalidate() { valid_ = false; }
void Renderer::frame(const ScreenCells& cells, int, int, int) { shown_ = cells; }
void Renderer::finish(const ScreenCells& cells, int) { shown_ = cells; }
}  // namespace kelpie
